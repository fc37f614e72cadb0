-- Turns a page of docs/ into a man page: its title line "name, what it is"
-- becomes the NAME section, the page's sections become the man page's, and
-- links to other pages keep only their text (a man page has no links).
local title_name, title_text

function Pandoc(doc)
  local blocks = {}
  for i, block in ipairs(doc.blocks) do
    if i == 1 and block.t == "Header" and block.level == 1 then
      local text = pandoc.utils.stringify(block.content)
      title_name, title_text = text:match("^([^,]+),%s*(.+)$")
      if not title_name then
        title_name, title_text = text, text
      end
      table.insert(blocks, pandoc.Header(1, "NAME"))
      table.insert(blocks, pandoc.Para({pandoc.Str(title_name .. " - " .. title_text)}))
      table.insert(blocks, pandoc.Header(1, "DESCRIPTION"))
    elseif block.t == "Header" then
      block.level = math.max(1, block.level - 1)
      table.insert(blocks, block)
    else
      table.insert(blocks, block)
    end
  end
  doc.blocks = blocks
  return doc
end

function Link(link)
  return link.content
end

function Image(image)
  return image.caption
end

-- HTML comments (the docs' markers for their tests) have no place here.
function RawBlock(raw)
  if raw.format == "html" then
    return {}
  end
end
