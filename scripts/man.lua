-- SPDX-License-Identifier: MIT
-- Gives a page of docs/ (smdcat.md, table.md) the shape of a manual page:
-- NAME, SYNOPSIS and DESCRIPTION take the place of the title, the other
-- sections move up a level with their names in capitals, the first option
-- table gets the section OPTIONS of its own (the later ones stay in their
-- sections), tables (options, exit statuses, calls, types) become tagged
-- paragraphs, which read better on a terminal than a drawn table, and a
-- named document of docs/ that has a manual page becomes that page's name.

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

-- The documents of docs/ that are installed as manual pages.
local pages = { ["docs/table.md"] = "smdtable(3)", ["docs/smdcat.md"] = "smdcat(1)" }
local page_names = {
  Code = function(code)
    local page = pages[code.text]
    if page then
      return pandoc.Strong(pandoc.Str(page))
    end
  end,
}

-- Each row a tagged paragraph: the first cell the tag, the second the text;
-- with more columns, one line "Heading: cell" for each of them instead.
local function tagged_paragraphs(simple)
  local items = pandoc.List()
  for _, row in ipairs(simple.rows) do
    local term = pandoc.utils.blocks_to_inlines(row[1])
    local meaning
    if #row == 2 then
      meaning = pandoc.walk_block(pandoc.Div(row[2]), unescape_bars).content
    else
      meaning = pandoc.List()
      for column = 2, #row do
        local line = pandoc.List({ pandoc.Str(stringify(simple.headers[column]) .. ":"), pandoc.Space() })
        line:extend(pandoc.utils.blocks_to_inlines(row[column]))
        if column < #row then line:insert(pandoc.LineBreak()) end
        meaning:insert(pandoc.Plain(line))
      end
      meaning = pandoc.walk_block(pandoc.Div(meaning), unescape_bars).content
    end
    items:insert({ pandoc.walk_block(pandoc.Plain(term), unescape_bars).content, { meaning } })
  end
  return pandoc.DefinitionList(items)
end

function Pandoc(doc)
  local blocks = pandoc.List()
  local options_section = false
  for _, block in ipairs(pandoc.walk_block(pandoc.Div(doc.blocks), page_names).content) do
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
      if #simple.headers < 2 then
        blocks:insert(block)
      else
        if stringify(simple.headers[1]) == "Option" and not options_section then
          blocks:insert(pandoc.Header(1, "OPTIONS"))
          options_section = true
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
