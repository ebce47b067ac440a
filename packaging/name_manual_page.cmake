# Run by `cmake --install` through install_configured(... SCRIPT
# name_manual_page.cmake), with its variables (configure_at_install.cmake):
# writes OUTPUT from the manual page TEMPLATE of `service` (docs/man/service.1)
# with the program's name replaced by SERVICE_PROGRAM_NAME where it names
# the installed command: the title, NAME, SYNOPSIS, the commands of the
# examples and the completion's file. The tool's own messages and usage text
# say "service" whatever its name, and so do the page's quotes of them.
file(READ "${TEMPLATE}" page)
if(NOT SERVICE_PROGRAM_NAME STREQUAL "service")
  # "\-" in roff, written for a regular expression's replacement.
  string(REPLACE "-" "\\\\-" roff_name "${SERVICE_PROGRAM_NAME}")
  string(TOUPPER "${SERVICE_PROGRAM_NAME}" title)
  set(replacements
      "^\\.TH SERVICE " ".TH ${title} "
      "\n\\.SH NAME\nservice " "\n.SH NAME\n${roff_name} "
      "\n\\.SY service\n" "\n.SY ${roff_name}\n"
      "\n\\$ \\\\fBservice " "\n$ \\\\fB${roff_name} "
      "(\n\\$ \\\\fB[A-Z_]+=[^ \n]* )service " "\\1${roff_name} "
      "completions/service\n" "completions/${roff_name}\n"
      "when\n\\.B service\nis first completed" "when\n.B ${roff_name}\nis first completed")
  while(replacements)
    list(POP_FRONT replacements pattern replacement)
    # Each pattern twice over: .SY lines follow each other, sharing a newline.
    string(REGEX REPLACE "${pattern}" "${replacement}" page "${page}")
    string(REGEX REPLACE "${pattern}" "${replacement}" page "${page}")
  endwhile()
endif()
file(WRITE "${OUTPUT}" "${page}")
