#!/usr/bin/env python3
"""toldex against a Modbus TCP server that this project did not write.

pymodbus serves two unit ids on a loopback port of its own; toldex reads,
writes, scans and converts references through the real driver library, and
every value is compared with pymodbus's own datastore. Exit 77 (skipped) where
pymodbus is not installed (scripts/install-packages peers installs it).
"""
import asyncio
import logging
import os
import re
import struct
import subprocess
import sys
import threading

try:
    from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                    ModbusSlaveContext)
    from pymodbus.server.async_io import ModbusTcpServer
except ImportError:
    print("toldex_on_pymodbus: SKIPPED: pymodbus is not installed (scripts/install-packages peers)")
    sys.exit(77)

TOLDEX = sys.argv[1]
ADDRESS = "127.0.0.1"
SIZE = 200


def float_words_high_first(value):
    high, low = struct.unpack(">HH", struct.pack(">f", value))
    return [high, low]


def make_unit(seed):
    registers = [(seed * 1000 + i) & 0xFFFF for i in range(SIZE)]
    # A float at registers 20-21 from 0 (gate 0170021), high word first, and
    # one with the words the other way round at 30-31 for --floatswap.
    registers[20:22] = float_words_high_first(1234567.5)
    registers[30:32] = list(reversed(float_words_high_first(-0.15625)))
    coils = [bool((i * seed) % 3 == 0) for i in range(SIZE)]
    # zero_mode: the request's address is the block's index, as on the wire.
    return ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, registers),
                              ir=ModbusSequentialDataBlock(0, [r ^ 0xFFFF for r in registers]),
                              co=ModbusSequentialDataBlock(0, coils),
                              di=ModbusSequentialDataBlock(0, [not c for c in coils]),
                              zero_mode=True)


logging.disable(logging.CRITICAL)  # pymodbus logs every closed connection as an error
units = {1: make_unit(1), 7: make_unit(7)}
context = ModbusServerContext(slaves=units, single=False)
ready = threading.Event()
state = {}


def serve():
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    async def main():
        server = ModbusTcpServer(context, address=(ADDRESS, 0))
        state["server"] = server
        task = asyncio.ensure_future(server.serve_forever())
        await server.serving
        state["port"] = server.server.sockets[0].getsockname()[1]
        ready.set()
        await task

    try:
        loop.run_until_complete(main())
    except Exception:  # the server is cancelled when the test ends
        pass


threading.Thread(target=serve, daemon=True).start()
if not ready.wait(20):
    print("toldex_on_pymodbus: the pymodbus server did not start")
    sys.exit(1)
station = f"{ADDRESS}:{state['port']}"
failures = []


def toldex(*args, expect=0):
    run = subprocess.run([TOLDEX, *args], capture_output=True, text=True, timeout=120)
    if run.returncode != expect:
        failures.append(f"toldex {' '.join(args)}: exit {run.returncode}, not {expect}\n{run.stdout}{run.stderr}")
    return run.stdout


def check(what, condition, output):
    if not condition:
        failures.append(f"{what}\n{output}")


def row_value(output, gate):
    for line in output.splitlines():
        cells = line.split()
        if cells and cells[0] == gate:
            return cells[3] if len(cells) > 3 else None
    return None


def register(unit, address_from_zero):
    return units[unit].getValues(3, address_from_zero, 1)[0]


# Registers, a float to the last digit, a word-swapped float, coils, unit 7.
out = toldex("poll", "--station", f"1={station}", "0140010", "0170021", "0100004", "0180151:i32")
check("register 10 of unit 1", row_value(out, "0140010") == str(register(1, 9)), out)
check("the float 1234567.5 to its last digit", row_value(out, "0170021") == "1234567.5", out)
check("coil 4", row_value(out, "0100004") == str(int(units[1].getValues(1, 3, 1)[0])), out)
pair = (register(1, 150) << 16) | register(1, 151)
check("a 32-bit integer of two registers, high word first",
      row_value(out, "0180151") == str(pair - (1 << 32) if pair & 0x80000000 else pair), out)
out = toldex("poll", "--station", f"1={station}", "--floatswap", "0170031")
check("a float with its words swapped, read with --floatswap", row_value(out, "0170031") == "-0.15625", out)
out = toldex("poll", "--station", f"1={station},7", "0140003")
check("register 3 of unit 7", row_value(out, "0140003") == str(register(7, 2)), out)
check("the unit id in the station column", ", unit 7)" in out, out)

# A write lands in pymodbus's datastore, and is read back.
out = toldex("write", "--station", f"1={station}", "0140042", "4242")
check("the write's read-back", re.search(r"0140042\s+u16\s+4242\s+ok\s+4242", out) is not None, out)
check("the value in pymodbus's datastore", register(1, 41) == 4242, f"datastore holds {register(1, 41)}")
out = toldex("write", "--station", f"1={station}", "0170061", "16777216")
check("a float written to the last digit", struct.unpack(">f", struct.pack(
    ">HH", register(1, 60), register(1, 61)))[0] == 16777216.0, out)

# An address the server does not hold is an exception, named.
out = toldex("poll", "--station", f"1={station}", "0140999", expect=1)
check("an illegal data address named as such", "exception 02h Illegal Data Address" in out, out)

# scan finds units 1 and 7 with their register 1.
out = toldex("scan", station, "--units", "1-8", "--timeout", "300ms")
for unit in (1, 7):
    check(f"scan lists unit {unit}", re.search(rf"^\s*{unit}\s.*\b{register(unit, 0)}\b", out, re.M) is not None, out)

# A reference from a register map reaches the same register.
os.environ.pop("TOLDEX_QIRPRO", None)
out = toldex("address", "40010")
check("40010 is gate 0140010", "0140010" in out, out)

if failures:
    print("toldex_on_pymodbus: FAILED\n" + "\n".join(failures))
    sys.exit(1)
print("toldex_on_pymodbus: passed")
