# Puts right what help2man makes of the programs' --help: a subsection
# "Exit status:" becomes the section EXIT STATUS, "Example:" or
# "Examples:" the section EXAMPLES with its command lines kept as lines,
# and a negative number such as -19828.125 stays a number instead of being
# set in bold as if it were an option.
file(READ ${IN} page)
string(REPLACE ".SS \"Exit status:\"" ".SH \"EXIT STATUS\"" page "${page}")
string(REGEX REPLACE "\\.SS \"Examples?:\"\n\\.IP\n(([^.\n][^\n]*\n)+)"
       ".SH EXAMPLES\n.nf\n\\1.fi\n" page "${page}")
string(REGEX REPLACE "\\\\fB\\\\-([0-9][0-9.]*)\\\\fR" "\\\\-\\1" page "${page}")
file(WRITE ${OUT} "${page}")
