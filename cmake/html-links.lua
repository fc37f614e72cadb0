-- The docs as HTML pages side by side in one folder: links between the
-- Markdown pages (docs/x.md, x.md#part, ../README.md) point to the HTML
-- pages, and pictures to their file beside the page.
local function to_html(target)
  if target:match("^%a[%w+.-]*:") then
    return target
  end
  local path, anchor = target:match("^([^#]*)(#?.*)$")
  path = path:gsub("^%./", ""):gsub("^docs/", "")
  if path == "../README.md" or path == "README.md" then
    path = "index.md"
  end
  path = path:gsub("%.md$", ".html")
  return path .. anchor
end

function Link(link)
  link.target = to_html(link.target)
  return link
end

function Image(image)
  image.src = image.src:gsub("^docs/", "")
  return image
end
