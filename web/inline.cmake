# SPDX-License-Identifier: MIT
# Writes OUTPUT: SOURCE/smdview.html with its style (smdview.css), its
# script (app.js) and the worker's script (MODULE, then worker.js) written
# in where the template marks them, so that the page is one file.
file(READ ${SOURCE}/smdview.html page)
file(READ ${SOURCE}/smdview.css style)
file(READ ${SOURCE}/app.js app)
file(READ ${MODULE} module)
file(READ ${SOURCE}/worker.js worker)
set(workerSource "${module}\n${worker}")
# Inside a script element these would end it early or change how it is read.
foreach(part app workerSource)
  string(TOLOWER "${${part}}" lower)
  foreach(bad "</script" "<!--")
    string(FIND "${lower}" "${bad}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${part} holds ${bad}, which cannot stand inside a script element")
    endif()
  endforeach()
endforeach()
string(REPLACE "/*@STYLE@*/" "${style}" page "${page}")
string(REPLACE "/*@APP@*/" "${app}" page "${page}")
string(REPLACE "/*@WORKER@*/" "${workerSource}" page "${page}")
file(WRITE ${OUTPUT}.tmp "${page}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
