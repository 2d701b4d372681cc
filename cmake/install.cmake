# Installation: the programs, a man page per program made from its --help by help2man, and bash completion.
#
# cmake --install build --prefix DIR puts the programs in DIR/bin, the man
# pages in DIR/share/man/man1 and the completion in
# DIR/share/bash-completion/completions (one file per program name, as
# bash-completion looks them up).  Without help2man the man pages are left out,
# with a note.
set(ZELVO_PROGRAMS idxinit idxaddr idxload idxread idxcheck idxsort)
set(ZELVO_INSTALLED "")
foreach(prog ${ZELVO_PROGRAMS})
  if(TARGET ${prog})
    list(APPEND ZELVO_INSTALLED ${prog})
  endif()
endforeach()
install(TARGETS ${ZELVO_INSTALLED} RUNTIME DESTINATION bin)

set(ZELVO_MAN_NAMES_idxinit "create an empty zelvo database")
set(ZELVO_MAN_NAMES_idxaddr "make the address file of flat division files")
set(ZELVO_MAN_NAMES_idxload "load flat-file entries into a zelvo database")
set(ZELVO_MAN_NAMES_idxread "read a zelvo database: entries, sequences, lists, queries")
set(ZELVO_MAN_NAMES_idxcheck "check that a zelvo database is sound")
set(ZELVO_MAN_NAMES_idxsort "re-sort and compact a zelvo database")

find_program(ZELVO_HELP2MAN help2man)
if(ZELVO_HELP2MAN)
  set(ZELVO_MAN_PAGES "")
  foreach(prog ${ZELVO_INSTALLED})
    set(page ${CMAKE_BINARY_DIR}/man/${prog}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${ZELVO_HELP2MAN} --no-info --no-discard-stderr "--name=${ZELVO_MAN_NAMES_${prog}}"
              --output=${page} $<TARGET_FILE:${prog}>
      DEPENDS ${prog}
      COMMENT "Man page of ${prog}"
      VERBATIM)
    list(APPEND ZELVO_MAN_PAGES ${page})
  endforeach()
  add_custom_target(man ALL DEPENDS ${ZELVO_MAN_PAGES})
  install(FILES ${ZELVO_MAN_PAGES} DESTINATION share/man/man1)
else()
  message(STATUS "help2man not found: no man pages (apt-get install help2man)")
endif()

foreach(prog ${ZELVO_INSTALLED})
  install(FILES ${CMAKE_SOURCE_DIR}/scripts/completion/zelvo.bash
          DESTINATION share/bash-completion/completions RENAME ${prog})
endforeach()

# The tree an install makes, checked by installing into a temporary prefix.
if(ZELVO_TESTS)
  find_program(ZELVO_BASH bash)
  add_test(NAME install_puts_programs_man_pages_and_completion
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} "-DPROGRAMS=${ZELVO_INSTALLED}"
                   -DMAN=$<BOOL:${ZELVO_HELP2MAN}> -DBASH=${ZELVO_BASH} -P ${CMAKE_SOURCE_DIR}/cmake/check_install.cmake)
endif()
