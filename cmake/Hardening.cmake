# The Debian package's binaries are hardened as Debian hardens its own
# (dpkg-buildflags): checked buffer functions, stack protection, and a
# read-only relocation table bound at start.
if(TOLDEX_PACKAGE AND NOT WIN32)
  add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
