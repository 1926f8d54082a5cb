-- SPDX-License-Identifier: MIT
-- Gives docs/smdcat.md the shape of a manual page: NAME, SYNOPSIS and
-- DESCRIPTION take the place of the title, the other sections move up a
-- level with their names in capitals, the option table gets a section of
-- its own, and two-column tables (options, exit statuses) become tagged
-- paragraphs, which read better on a terminal than a drawn table.

local stringify = pandoc.utils.stringify

local function markdown(meta_value)
  return pandoc.read(stringify(meta_value), "markdown").blocks
end

local function is_usage_line(block)
  return block.t == "CodeBlock" and block.text:match("^smdcat %[options%]")
end

-- A bar inside code in a pipe table is written \| in the Markdown source.
local unescape_bars = {
  Code = function(code)
    code.text = code.text:gsub("\\|", "|")
    return code
  end,
}

local function tagged_paragraphs(simple)
  local items = pandoc.List()
  for _, row in ipairs(simple.rows) do
    local term = pandoc.utils.blocks_to_inlines(row[1])
    local meaning = pandoc.walk_block(pandoc.Div(row[2]), unescape_bars).content
    items:insert({ pandoc.walk_block(pandoc.Plain(term), unescape_bars).content, { meaning } })
  end
  return pandoc.DefinitionList(items)
end

function Pandoc(doc)
  local blocks = pandoc.List()
  for _, block in ipairs(doc.blocks) do
    if block.t == "Header" and block.level == 1 then
      blocks:insert(pandoc.Header(1, "NAME"))
      blocks:extend(markdown(doc.meta.summary))
      blocks:insert(pandoc.Header(1, "SYNOPSIS"))
      blocks:extend(markdown(doc.meta.synopsis))
      blocks:insert(pandoc.Header(1, "DESCRIPTION"))
    elseif block.t == "Header" then
      blocks:insert(pandoc.Header(block.level - 1, stringify(block):upper()))
    elseif block.t == "Table" then
      local simple = pandoc.utils.to_simple_table(block)
      if #simple.headers ~= 2 then
        blocks:insert(block)
      else
        if stringify(simple.headers[1]) == "Option" then
          blocks:insert(pandoc.Header(1, "OPTIONS"))
        end
        blocks:insert(tagged_paragraphs(simple))
      end
    elseif not is_usage_line(block) then
      blocks:insert(block)
    end
  end
  doc.blocks = blocks
  return doc
end
