# Programs for the ARM7TDMI target (ARMv4T), cross-built with Debian's arm-none-eabi
# toolchain (package gcc-arm-none-eabi) as custom commands of the normal build, beside the
# host programs: no second CMake project, no separate configure.
#
# After include(), QUILLOX_ARM_TOOLCHAIN_FOUND tells whether the toolchain is there; when
# it is not, quillox_add_arm_program() must not be called and the caller says once that the
# ARM programs were skipped.
#
#   quillox_add_arm_program(NAME
#       LINKER_SCRIPT file
#       [SOURCES file...]          C (.c) and assembly (.S, .s), in the program's state
#       [ARM_SOURCES file...]      always compiled for the ARM state
#       [THUMB_SOURCES file...]    always compiled for the Thumb state
#       [THUMB]                    the program's state is Thumb (default ARM)
#       [SEMIHOSTED]               linked with newlib-nano and its semihosting start-up and
#                                  system calls (--specs=nano.specs --specs=rdimon.specs)
#       [OUTPUTS elf|hex|bin...]   default: elf hex
#       [INCLUDE_DIRECTORIES dir...] [DEFINITIONS NAME[=VALUE]...]
#       [COMPILE_OPTIONS opt...] [LINK_OPTIONS opt...]
#       [OUTPUT_DIRECTORY dir])    default: the current binary directory
#
# Makes the target NAME (part of `all`) that builds NAME.elf (always; also NAME.map), and
# NAME.hex (Intel HEX) and NAME.bin (raw, from the lowest load address) when asked. Their
# paths are on the target as the properties QUILLOX_ELF, QUILLOX_HEX and QUILLOX_BIN, for
# use as $<TARGET_PROPERTY:NAME,QUILLOX_ELF> in tests. Programs link with -nostdlib and
# libgcc only (division, interworking helpers); the linker script and startup code are the
# program's own. SEMIHOSTED programs link newlib's C library and start-up code instead, and
# talk to the host through semihosting.

find_program(QUILLOX_ARM_GCC arm-none-eabi-gcc)
find_program(QUILLOX_ARM_OBJCOPY arm-none-eabi-objcopy)
find_program(QUILLOX_ARM_NM arm-none-eabi-nm)
if(QUILLOX_ARM_GCC AND QUILLOX_ARM_OBJCOPY)
  set(QUILLOX_ARM_TOOLCHAIN_FOUND TRUE)
else()
  set(QUILLOX_ARM_TOOLCHAIN_FOUND FALSE)
endif()

set(QUILLOX_ARM_CPU_FLAGS -mcpu=arm7tdmi -mthumb-interwork -mfloat-abi=soft)
set(QUILLOX_ARM_C_FLAGS -O2 -g -std=gnu11 -ffreestanding -fno-common -ffunction-sections -fdata-sections
    -Wall -Wextra)

function(quillox_add_arm_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "THUMB;SEMIHOSTED" "LINKER_SCRIPT;OUTPUT_DIRECTORY"
    "SOURCES;ARM_SOURCES;THUMB_SOURCES;OUTPUTS;INCLUDE_DIRECTORIES;DEFINITIONS;COMPILE_OPTIONS;LINK_OPTIONS")
  if(NOT QUILLOX_ARM_TOOLCHAIN_FOUND)
    message(FATAL_ERROR "quillox_add_arm_program(${name}): arm-none-eabi-gcc was not found")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillox_add_arm_program(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_LINKER_SCRIPT)
    message(FATAL_ERROR "quillox_add_arm_program(${name}): LINKER_SCRIPT is required")
  endif()
  if(NOT arg_SOURCES AND NOT arg_ARM_SOURCES AND NOT arg_THUMB_SOURCES)
    message(FATAL_ERROR "quillox_add_arm_program(${name}): no sources")
  endif()
  if(NOT arg_OUTPUTS)
    set(arg_OUTPUTS elf hex)
  endif()
  foreach(kind IN LISTS arg_OUTPUTS)
    if(NOT kind MATCHES "^(elf|hex|bin)$")
      message(FATAL_ERROR "quillox_add_arm_program(${name}): unknown output '${kind}' (elf, hex, bin)")
    endif()
  endforeach()
  if(NOT arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_filename_component(script ${arg_LINKER_SCRIPT} ABSOLUTE)

  if(arg_THUMB)
    set(default_state -mthumb)
  else()
    set(default_state -marm)
  endif()
  set(common ${QUILLOX_ARM_CPU_FLAGS} ${QUILLOX_ARM_C_FLAGS} ${arg_COMPILE_OPTIONS})
  set(libraries -nostdlib -nostartfiles)
  if(arg_SEMIHOSTED)
    list(REMOVE_ITEM common -ffreestanding)
    set(libraries --specs=nano.specs --specs=rdimon.specs)
  endif()
  foreach(dir IN LISTS arg_INCLUDE_DIRECTORIES)
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND common -I${dir})
  endforeach()
  foreach(definition IN LISTS arg_DEFINITIONS)
    list(APPEND common -D${definition})
  endforeach()

  set(object_dir ${arg_OUTPUT_DIRECTORY}/${name}.objects)
  set(objects)
  set(index 0)
  foreach(group SOURCES ARM_SOURCES THUMB_SOURCES)
    if(group STREQUAL "ARM_SOURCES")
      set(state -marm)
    elseif(group STREQUAL "THUMB_SOURCES")
      set(state -mthumb)
    else()
      set(state ${default_state})
    endif()
    foreach(source IN LISTS arg_${group})
      get_filename_component(source ${source} ABSOLUTE)
      get_filename_component(base ${source} NAME)
      math(EXPR index "${index} + 1")
      set(object ${object_dir}/${index}_${base}.o)
      add_custom_command(
        OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
        COMMAND ${QUILLOX_ARM_GCC} ${common} ${state} -MD -MF ${object}.d -c ${source} -o ${object}
        DEPENDS ${source}
        DEPFILE ${object}.d
        COMMENT "ARM: compiling ${base} for ${name}"
        VERBATIM)
      list(APPEND objects ${object})
    endforeach()
  endforeach()

  set(elf ${arg_OUTPUT_DIRECTORY}/${name}.elf)
  add_custom_command(
    OUTPUT ${elf}
    BYPRODUCTS ${arg_OUTPUT_DIRECTORY}/${name}.map
    COMMAND ${QUILLOX_ARM_GCC} ${QUILLOX_ARM_CPU_FLAGS} ${default_state} ${libraries}
            -T ${script} -Wl,--gc-sections -Wl,-Map=${arg_OUTPUT_DIRECTORY}/${name}.map ${arg_LINK_OPTIONS}
            -o ${elf} ${objects} -lgcc
    DEPENDS ${objects} ${script}
    COMMENT "ARM: linking ${name}.elf"
    VERBATIM)
  set(outputs ${elf})
  set(properties QUILLOX_ELF ${elf})
  if("hex" IN_LIST arg_OUTPUTS)
    set(hex ${arg_OUTPUT_DIRECTORY}/${name}.hex)
    add_custom_command(OUTPUT ${hex}
      COMMAND ${QUILLOX_ARM_OBJCOPY} -O ihex ${elf} ${hex}
      DEPENDS ${elf} COMMENT "ARM: ${name}.hex" VERBATIM)
    list(APPEND outputs ${hex})
    list(APPEND properties QUILLOX_HEX ${hex})
  endif()
  if("bin" IN_LIST arg_OUTPUTS)
    set(bin ${arg_OUTPUT_DIRECTORY}/${name}.bin)
    add_custom_command(OUTPUT ${bin}
      COMMAND ${QUILLOX_ARM_OBJCOPY} -O binary ${elf} ${bin}
      DEPENDS ${elf} COMMENT "ARM: ${name}.bin" VERBATIM)
    list(APPEND outputs ${bin})
    list(APPEND properties QUILLOX_BIN ${bin})
  endif()
  add_custom_target(${name} ALL DEPENDS ${outputs})
  set_target_properties(${name} PROPERTIES ${properties})
endfunction()
