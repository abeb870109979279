# The unit's install: its programs into bin/ and every library of the tree
# into lib/, with an RPATH of $ORIGIN/../lib (CMAKE_INSTALL_RPATH, set before
# the components), so an installed program starts without LD_LIBRARY_PATH.
# Probes, device models, stand-ins of outside services, test drivers and
# demos are not installed. The graphics platform's libraries, in
# lib/gfxplatform under the platform's names, are installed by graphics/.
# The test scripts_install checks the result.

# The programs, by layer.
set(ZY_INSTALL_PROGRAMS
  # the platform's tools
  plat-cat plat-devctl plat-ipcd plat-mount plat-sloginfo plat-world plat-write sloginfo slay on tracelogger
  # services, tracing, settings, data
  nameregistry Persistency TechMenuHost ThermoWatch tapserverd tapview PageMirror blockflash blockpeek
  sqlstored sqlstored_qdb
  # software download, MOST, SOME/IP
  FlashLead FlashAgent RpmKeeper ReleaseKeeper swdl-pack most someip_finderd someip_conformd
  # media and video
  discmechd discctl diskwardd Mountables ContentWatch storeinfo dev-vidin dev-netcam vidin-start mediaslot-start
  # tools
  toolhub toolhub_ctrl memview pcbridged ConsoleXfer diskguardctl emergency-off amproute-start vidin-test
  screen-dump)

# zy_links_below(<target> <dir> <out>): whether <target> links a library
# built into <dir>, following static libraries.
function(zy_links_below target dir out)
  set(todo ${target})
  set(seen)
  set(found FALSE)
  while(todo AND NOT found AND dir)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(built ${t} LIBRARY_OUTPUT_DIRECTORY)
      if(built STREQUAL dir)
        set(found TRUE)
      endif()
      get_target_property(linked ${t} LINK_LIBRARIES)
    else()
      set(linked)
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS linked iface)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(l AND NOT l MATCHES "NOTFOUND$")
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called at the end of the top-level configuration, once every target exists.
function(zy_install_unit)
  set(programs)
  foreach(p IN LISTS ZY_INSTALL_PROGRAMS)
    if(TARGET ${p})
      list(APPEND programs ${p})
    endif()
  endforeach()
  # A program that links a library of the graphics platform, directly or
  # through a static library, finds it there.
  foreach(p IN LISTS programs)
    zy_links_below(${p} ${ZY_GFXPLATFORM_DIR} gfx)
    if(gfx)
      set_target_properties(${p} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib;$ORIGIN/../${ZY_GFXPLATFORM_INSTALL_DIR}")
    endif()
  endforeach()
  install(TARGETS ${programs} RUNTIME DESTINATION bin)

  # Every shared and module library in lib/ but the test-only ones and the
  # device models (their sources in a tests, testkit or sim folder, or named
  # so).
  zy_targets_below(${PROJECT_SOURCE_DIR} all)
  set(libs)
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "SHARED_LIBRARY" AND NOT type STREQUAL "MODULE_LIBRARY")
      continue()
    endif()
    get_target_property(out ${t} LIBRARY_OUTPUT_DIRECTORY)
    zy_own_sources(${t} srcs)
    get_target_property(first ${t} SOURCE_DIR) # a library of objects only
    if(srcs)
      list(GET srcs 0 first)
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${first})
    if(rel MATCHES "(^|/)(tests?|testkit|bench|sim)(/|$)" OR t MATCHES "test|sim"
       OR NOT out STREQUAL "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
      continue()
    endif()
    list(APPEND libs ${t})
  endforeach()
  install(TARGETS ${libs} LIBRARY DESTINATION lib)
endfunction()
