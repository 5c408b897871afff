# Copies licence texts into the licence folder: SOURCES is a |-separated list of name=path pairs; a missing
# source file is skipped with a warning.
file(MAKE_DIRECTORY ${DESTINATION})
string(REPLACE "|" ";" SOURCES "${SOURCES}")
foreach(pair IN LISTS SOURCES)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    if(EXISTS "${path}")
        configure_file("${path}" "${DESTINATION}/${name}" COPYONLY)
    else()
        message(WARNING "Licence text for ${name} not found at ${path}")
    endif()
endforeach()
