# Turns the reference manual (docs/manual.md) into the body of the manual
# page, so that the page and the manual are one text. It reads the plain
# Markdown the manual is written in and nothing more:
#   "# Title" and the lines    the manual's own title and preamble: left
#   before the first "##"     out
#   "## Heading"              .SH HEADING
#   "### Heading", "####"     .SS Heading
#   paragraphs                .PP
#   "- item", "1. item"       .IP with a bullet or the number; an item
#                             indented by two spaces or more is nested
#   ``` fenced blocks         .nf, indented, set as they stand
#   "| a | b |" tables        one .TP a row: the first cell the tag, the
#                             other cells the text; the heading row and the
#                             rule under it are left out
#   `code`, **bold**          bold; [text](target) gives the text
#   <!-- comments -->         left out
# Usage: awk -f markdown_to_man.awk docs/manual.md > body.roff

function escape(text) {
  gsub(/\\/, "\\e", text)
  return text
}

# Inline marks: code spans and bold become bold, links their text. Code is
# taken first so that "*" and "_" inside it stay as they are.
function inline(text,    out, start, length_, code) {
  out = ""
  while (match(text, /`[^`]*`/)) {
    start = RSTART
    length_ = RLENGTH
    code = escape(substr(text, start + 1, length_ - 2))
    gsub(/-/, "\\-", code)
    out = out emphasis(substr(text, 1, start - 1)) "\\fB" code "\\fR"
    text = substr(text, start + length_)
  }
  return out emphasis(text)
}

function emphasis(text,    link) {
  text = escape(text)
  while (match(text, /\[[^]]*\]\([^)]*\)/)) {
    link = substr(text, RSTART, RLENGTH)
    sub(/\]\(.*$/, "", link)
    link = substr(link, 2)
    text = substr(text, 1, RSTART - 1) link substr(text, RSTART + RLENGTH)
  }
  while (match(text, /\*\*[^*]+\*\*/)) {
    text = substr(text, 1, RSTART - 1) "\\fB" substr(text, RSTART + 2, RLENGTH - 4) "\\fR" substr(text, RSTART + RLENGTH)
  }
  return text
}

# A line of text, kept from being read as a request.
function text_line(text) {
  if (text ~ /^[.']/) text = "\\&" text
  print text
}

function close_list() {
  while (depth > 0) { print ".RE"; depth-- }
  if (in_item) need_pp = 1
  in_item = 0
}

function paragraph() {
  close_list()
  need_pp = 1
}

function cells(line, parts,    n, i) {
  sub(/^[ \t]*\|/, "", line)
  sub(/\|[ \t]*$/, "", line)
  gsub(/\\\|/, "\001", line)
  n = split(line, parts, "|")
  for (i = 1; i <= n; i++) {
    gsub(/\001/, "|", parts[i])
    gsub(/^[ \t]+|[ \t]+$/, "", parts[i])
  }
  return n
}

BEGIN { started = 0; depth = 0; in_item = 0; need_pp = 0; fenced = 0; in_comment = 0; table_row = 0 }

in_comment {
  if ($0 ~ /-->/) in_comment = 0
  next
}

/^[ \t]*<!--/ {
  if ($0 !~ /-->/) in_comment = 1
  next
}

fenced {
  if ($0 ~ /^[ \t]*```/) { print ".fi"; print ".RE"; fenced = 0; need_pp = 1; next }
  line = escape($0)
  if (line ~ /^[.']/) line = "\\&" line
  print line
  next
}

/^[ \t]*```/ {
  if (!in_item) close_list()
  print ".PP"
  print ".RS 4"
  print ".nf"
  fenced = 1
  need_pp = 0
  next
}

/^# / { next }

!started && !/^## / { next }

/^## / {
  started = 1
  close_list()
  heading = substr($0, 4)
  print ".SH " toupper(inline(heading))
  need_pp = 0
  table_row = 0
  next
}

/^###+ / {
  close_list()
  heading = $0
  sub(/^#+ /, "", heading)
  print ".SS " inline(heading)
  need_pp = 0
  table_row = 0
  next
}

/^[ \t]*$/ {
  if (in_item) { need_pp = 1; next }
  paragraph()
  table_row = 0
  next
}

/^[ \t]*\|/ {
  close_list()
  n = cells($0, part)
  table_row++
  if (table_row == 1) next            # the heading row
  if (part[1] ~ /^:?-+:?$/) next      # the rule under it
  print ".TP"
  text_line("\\fB" inline(part[1]) "\\fR")
  rest = ""
  for (i = 2; i <= n; i++) rest = rest (i > 2 ? "; " : "") part[i]
  text_line(inline(rest))
  need_pp = 0
  next
}

/^[ \t]*([-*]|[0-9]+\.) / {
  indent = match($0, /[^ \t]/) - 1
  level = int(indent / 2)
  while (depth < level) { print ".RS 2"; depth++ }
  while (depth > level) { print ".RE"; depth-- }
  item = $0
  sub(/^[ \t]*/, "", item)
  mark = item
  sub(/ .*$/, "", mark)
  sub(/^[^ ]+ /, "", item)
  if (mark == "-" || mark == "*") print ".IP \\(bu 2"; else print ".IP " mark " 4"
  text_line(inline(item))
  in_item = 1
  need_pp = 0
  next
}

{
  line = $0
  if (in_item && line ~ /^[ \t]+[^ \t]/) {
    sub(/^[ \t]+/, "", line)
    if (need_pp) { print ".IP \"\" 2"; need_pp = 0 }
    text_line(inline(line))
    next
  }
  if (in_item) close_list()
  if (need_pp) { print ".PP"; need_pp = 0 }
  text_line(inline(line))
}

END { close_list() }
