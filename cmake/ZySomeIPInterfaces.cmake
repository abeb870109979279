# zy_someip_interfaces(<target> INTERFACES <If>... [DIR <dir>])
#
# Generates the payload types, the server base and the client base of each
# SOME/IP interface described in <dir>/<If>.toml (default: interfaces/someip)
# at build time and links them into <target>. Each interface is one OBJECT
# library (someipgen_<If>), compiled once per build whatever the number of
# users; its header is included as <someip_interfaces/<If>.hpp>.
set(ZY_SOMEIPGEN ${CMAKE_SOURCE_DIR}/codegen/someipgen/someipgen.py)

function(zy_someip_interface_objects name dir)
  set(lib someipgen_${name})
  if(TARGET ${lib})
    return()
  endif()
  set(desc ${dir}/${name}.toml)
  if(NOT EXISTS ${desc})
    message(FATAL_ERROR "zy_someip_interfaces: no description ${desc}")
  endif()
  set(out ${CMAKE_BINARY_DIR}/someipgen/${name})
  zy_generated_objects(${lib}
    OUTPUT ${out}/someip_interfaces/${name}.hpp ${out}/someip_interfaces/${name}Server.cpp
      ${out}/someip_interfaces/${name}Client.cpp
    COMMAND ${Python3_EXECUTABLE} ${ZY_SOMEIPGEN} generate --out ${out} ${desc}
    DEPENDS ${desc} ${ZY_SOMEIPGEN} ${ZY_CODEGEN_COMMON}
    INCLUDE_DIR ${out}
    LIBS someip_rt_objects)
endfunction()

function(zy_someip_interfaces target)
  cmake_parse_arguments(I "" "DIR" "INTERFACES" ${ARGN})
  if(NOT I_DIR)
    set(I_DIR ${CMAKE_SOURCE_DIR}/interfaces/someip)
  endif()
  foreach(name IN LISTS I_INTERFACES)
    zy_someip_interface_objects(${name} ${I_DIR})
    target_link_libraries(${target} PUBLIC someipgen_${name})
  endforeach()
endfunction()
