# zy_framework_program(<name> PROCESS <file> SOURCES <src...>
#                      [INTERFACES <If>...] [INTERFACE_DIR <dir>] [LIBS <lib...>])
#
# A framework service program: its main and generated configuration come
# from the process description <file> (<Program>.process.toml, see
# codegen/process/procgen.py) at build time, its components from SOURCES.
# It links the start-up base appstartup and the orvex classes of each
# interface of INTERFACES (described in INTERFACE_DIR, default interfaces/).
set(ZY_PROCGEN ${CMAKE_SOURCE_DIR}/codegen/process/procgen.py)

# zy_process_objects(<name> <file> <part>): the OBJECT library
# procgen_<name>_<part> of one generated part, config or main.
function(zy_process_objects name file part)
  set(lib procgen_${name}_${part})
  if(TARGET ${lib})
    return()
  endif()
  get_filename_component(file ${file} ABSOLUTE)
  set(out ${CMAKE_BINARY_DIR}/procgen/${name})
  zy_generated_objects(${lib}
    OUTPUT ${out}/process_${part}.cpp
    COMMAND ${Python3_EXECUTABLE} ${ZY_PROCGEN} generate --out ${out} --only ${part} ${file}
    DEPENDS ${file} ${ZY_PROCGEN} ${ZY_CODEGEN_COMMON}
    LIBS appstartup)
endfunction()

function(zy_framework_program name)
  cmake_parse_arguments(P "" "PROCESS;INTERFACE_DIR" "SOURCES;INTERFACES;LIBS" ${ARGN})
  if(NOT P_PROCESS)
    message(FATAL_ERROR "zy_framework_program(${name}): PROCESS <file> is needed")
  endif()
  zy_process_objects(${name} ${P_PROCESS} config)
  zy_process_objects(${name} ${P_PROCESS} main)
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE procgen_${name}_config procgen_${name}_main appstartup ${P_LIBS})
  if(P_INTERFACES)
    set(dir)
    if(P_INTERFACE_DIR)
      set(dir DIR ${P_INTERFACE_DIR})
    endif()
    # The main names the interfaces' serialisers.
    zy_interfaces(procgen_${name}_main SHAPE orvex INTERFACES ${P_INTERFACES} ${dir})
    zy_interfaces(${name} SHAPE orvex INTERFACES ${P_INTERFACES} ${dir})
  endif()
endfunction()
