# zy_interfaces(<target> SHAPE <orvex|dsi> INTERFACES <If>... [DIR <dir>] [INSIDE])
#
# Generates the classes of each interface described in <dir>/<If>.toml
# (default: the top-level interfaces/ folder) at build time and links them
# into <target>. Each interface and shape is one OBJECT library
# (ifgen_<shape>_<If>), compiled once per build whatever the number of
# users; its headers are included as <interfaces/<File>.hpp>. What both shapes
# share (the namespace header with the types, their functions and toString)
# is one more OBJECT library, ifgen_common_<If>, so that one binary may link
# both shapes of an interface.
#
# INSIDE: the interface belongs to <target> itself, a library the shape's
# generated code builds on (the root service inside orvexcore). Its objects
# are compiled with the target's own include directories and dependencies,
# become part of the target, and its headers reach the target's users; a
# later user of the interface links the target instead of a second copy.
set(ZY_IFGEN ${CMAKE_SOURCE_DIR}/codegen/ifgen/ifgen.py)
file(GLOB ZY_IFGEN_TEMPLATES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/codegen/ifgen/templates/*)
# The generator's modules: a change to any of them regenerates.
file(GLOB ZY_IFGEN_MODULES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/codegen/ifgen/ifgenkit/*.py)
# The description reading the generators share.
set(ZY_CODEGEN_COMMON ${CMAKE_SOURCE_DIR}/codegen/common/descfile.py)
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)

# What the generated code of a shape needs.
set(ZY_IFGEN_LIBS_dsi svclink corekit)
set(ZY_IFGEN_LIBS_orvex orvexcore)

# zy_interface_imports(<desc> <var>): the descriptions <desc> imports.
function(zy_interface_imports desc var)
  file(STRINGS ${desc} import_line REGEX "^imports[ ]*=")
  set(imports)
  if(import_line)
    string(REGEX MATCHALL "\"[A-Za-z0-9_]+\"" quoted "${import_line}")
    foreach(q IN LISTS quoted)
      string(REPLACE "\"" "" q ${q})
      list(APPEND imports ${q})
    endforeach()
  endif()
  set(${var} ${imports} PARENT_SCOPE)
endfunction()

# zy_interface_owner(<lib> <owner>): objects that become part of <owner>
# are compiled as its own sources are.
function(zy_interface_owner lib inside)
  if(NOT inside)
    return()
  endif()
  get_target_property(inside_includes ${inside} INCLUDE_DIRECTORIES)
  get_target_property(inside_options ${inside} COMPILE_OPTIONS)
  target_include_directories(${lib} PRIVATE ${inside_includes})
  if(inside_options)
    target_compile_options(${lib} PRIVATE ${inside_options})
  endif()
  set_target_properties(${lib} PROPERTIES ZY_IFGEN_OWNER ${inside})
endfunction()

# zy_interface_common(<If> <dir> <owner>): the shared part of one interface.
function(zy_interface_common name dir inside)
  set(lib ifgen_common_${name})
  if(TARGET ${lib})
    return()
  endif()
  set(desc ${dir}/${name}.toml)
  zy_interface_imports(${desc} imports)
  set(dep_descs ${desc})
  foreach(i IN LISTS imports)
    zy_interface_common(${i} ${dir} "${inside}")
    list(APPEND dep_descs ${dir}/${i}.toml)
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/ifgen/common/${name})
  set(libs ${ZY_IFGEN_LIBS_dsi})
  if(inside)
    get_target_property(libs ${inside} LINK_LIBRARIES)
  endif()
  zy_generated_objects(${lib}
    OUTPUT ${out}/interfaces/${name}.hpp ${out}/interfaces/${name}_common.cpp
    COMMAND ${Python3_EXECUTABLE} ${ZY_IFGEN} generate --shape common --out ${out} ${desc}
    DEPENDS ${dep_descs} ${ZY_IFGEN} ${ZY_IFGEN_MODULES} ${ZY_IFGEN_TEMPLATES}
    INCLUDE_DIR ${out}
    LIBS ${libs})
  zy_interface_owner(${lib} "${inside}")
  foreach(i IN LISTS imports)
    target_link_libraries(${lib} PUBLIC ifgen_common_${i})
  endforeach()
endfunction()

# zy_interface_objects(<shape> <If> <dir> [<owner>]): the OBJECT library of
# one interface alone (its shared part is ifgen_common_<If>, which a user links
# beside it); <owner> as INSIDE above.
function(zy_interface_objects shape name dir)
  set(inside)
  if(ARGC GREATER 3)
    set(inside ${ARGV3})
  endif()
  set(lib ifgen_${shape}_${name})
  if(TARGET ${lib})
    return()
  endif()
  set(desc ${dir}/${name}.toml)
  if(NOT EXISTS ${desc})
    message(FATAL_ERROR "zy_interfaces: no description ${desc}")
  endif()
  # The imported descriptions are dependencies too, and their objects are linked.
  zy_interface_imports(${desc} imports)
  set(out ${CMAKE_BINARY_DIR}/ifgen/${shape}/${name})
  set(dep_descs ${desc})
  foreach(i IN LISTS imports)
    zy_interface_objects(${shape} ${i} ${dir} "${inside}")
    list(APPEND dep_descs ${dir}/${i}.toml)
  endforeach()
  # The outputs of the description: the namespace header and the source,
  # and the class headers when it has operations.
  # "service = true": a service interface without operations has its classes too.
  file(STRINGS ${desc} op_lines REGEX "^(\\[\\[(request|response|attribute)\\]\\]|service[ ]*=[ ]*true)")
  set(outputs ${out}/interfaces/${name}_${shape}.cpp)
  if(shape STREQUAL "orvex" AND NOT op_lines)
    # a description of types only: its interface data
    list(APPEND outputs ${out}/interfaces/${name}Events.hpp)
  endif()
  if(op_lines AND shape STREQUAL "dsi")
    foreach(f DSIProxy DSIStub OrvexClientBase)
      list(APPEND outputs ${out}/interfaces/${name}${f}.hpp)
    endforeach()
  elseif(op_lines)
    list(APPEND outputs ${out}/interfaces/${name}Events.hpp)
    set(classes Proxy Stub ClientBase DummyImpl)
    # The register bases have no thread-safe forms.
    file(STRINGS ${desc} register_line REGEX "^register[ ]*=[ ]*true")
    file(STRINGS ${desc} no_ts_line REGEX "^ts[ ]*=[ ]*false")
    if(NOT no_ts_line AND NOT register_line)
      list(APPEND classes ProxyTs StubTs ClientBaseTs)
    endif()
    foreach(f IN LISTS classes)
      list(APPEND outputs ${out}/interfaces/${name}${f}.hpp)
    endforeach()
  endif()
  # The service-interface forms on the framework's wire streams: their own
  # header and source, compiled where the transport is part of orvexcore.
  set(wire_source)
  file(STRINGS ${desc} no_dsi_line REGEX "^dsi_forms[ ]*=[ ]*false")
  # dsi_types: the types' forms alone, for the interfaces that import them
  file(STRINGS ${desc} dsi_types_line REGEX "^dsi_types[ ]*=[ ]*true")
  if(shape STREQUAL "orvex" AND (NOT no_dsi_line OR dsi_types_line))
    set(wire_source ${out}/interfaces/${name}_orvex_dsi.cpp)
    list(APPEND outputs ${out}/interfaces/${name}DSIForms.hpp ${wire_source})
  endif()
  set(libs ${ZY_IFGEN_LIBS_${shape}})
  if(inside)
    # Linking the owner would close a cycle: take what it is built with.
    get_target_property(libs ${inside} LINK_LIBRARIES)
  endif()
  zy_generated_objects(${lib}
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${ZY_IFGEN} generate --shape ${shape} --out ${out} ${desc}
    DEPENDS ${dep_descs} ${ZY_IFGEN} ${ZY_IFGEN_MODULES} ${ZY_IFGEN_TEMPLATES} ${ZY_CODEGEN_COMMON}
    INCLUDE_DIR ${out}
    LIBS ${libs})
  if(wire_source AND NOT "transport" IN_LIST ZY_FRAMEWORK_PARTS)
    set_source_files_properties(${wire_source} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
  zy_interface_owner(${lib} "${inside}")
  foreach(i IN LISTS imports)
    target_link_libraries(${lib} PUBLIC ifgen_${shape}_${i})
  endforeach()
  zy_interface_common(${name} ${dir} "${inside}")
  target_link_libraries(${lib} PUBLIC ifgen_common_${name})
  # Users that take the include folder from this library alone find the
  # shared header too.
  target_include_directories(${lib} PUBLIC ${CMAKE_BINARY_DIR}/ifgen/common/${name})
endfunction()

function(zy_interfaces target)
  cmake_parse_arguments(I "INSIDE" "SHAPE;DIR" "INTERFACES" ${ARGN})
  if(NOT I_SHAPE MATCHES "^(orvex|dsi)$")
    message(FATAL_ERROR "zy_interfaces(${target}): SHAPE orvex or dsi")
  endif()
  if(NOT I_DIR)
    set(I_DIR ${CMAKE_SOURCE_DIR}/interfaces)
  endif()
  set(inside)
  if(I_INSIDE)
    set(inside ${target})
  endif()
  foreach(name IN LISTS I_INTERFACES)
    set(lib ifgen_${I_SHAPE}_${name})
    if(inside AND TARGET ${lib})
      message(FATAL_ERROR "zy_interfaces(${target}): ${name} is used before it is made part of ${target}")
    endif()
    zy_interface_objects(${I_SHAPE} ${name} ${I_DIR} "${inside}")
    get_target_property(owner ${lib} ZY_IFGEN_OWNER)
    if(owner AND NOT owner STREQUAL target)
      # Its objects are inside the owner already.
      target_link_libraries(${target} PUBLIC ${owner})
    else()
      # Objects reach only the target that links them itself.
      target_link_libraries(${target} PUBLIC ${lib} ifgen_common_${name})
    endif()
  endforeach()
endfunction()
