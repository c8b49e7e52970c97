# Packs a folder into a ZIP archive at build time and links it into a target
# through an assembler `.incbin` file, which works for ELF and PE alike.
#
#   rir_embed_zip(<target> SYMBOL <c_name> DIRECTORY <folder>)
#
# makes the header `<c_name>.hpp` (on the target's include path) declaring
# `std::span<const std::uint8_t> <c_name>()`, the archive's bytes.

set(RIR_EMBED_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "rir_embed_zip's templates")

function(rir_embed_zip target)
  cmake_parse_arguments(ARG "" "SYMBOL;DIRECTORY" "" ${ARGN})
  if(NOT ARG_SYMBOL OR NOT ARG_DIRECTORY)
    message(FATAL_ERROR "rir_embed_zip needs SYMBOL and DIRECTORY")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/rir_embed/${ARG_SYMBOL})
  set(zip ${out_dir}/${ARG_SYMBOL}.zip)
  # One archive per symbol, however many targets embed it.
  if(NOT TARGET ${ARG_SYMBOL}_zip)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${ARG_DIRECTORY}/*)
  add_custom_command(
    OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -DINPUT_DIR=${ARG_DIRECTORY} -DOUTPUT=${zip} -P ${RIR_EMBED_DIR}/rir_pack_zip.cmake
    DEPENDS ${inputs} ${RIR_EMBED_DIR}/rir_pack_zip.cmake
    WORKING_DIRECTORY ${ARG_DIRECTORY}
    COMMENT "Packing ${ARG_DIRECTORY} into ${ARG_SYMBOL}.zip"
    VERBATIM)
  add_custom_target(${ARG_SYMBOL}_zip DEPENDS ${zip})
  endif()

  set(RIR_SYMBOL ${ARG_SYMBOL})
  set(RIR_ZIP ${zip})
  configure_file(${RIR_EMBED_DIR}/embed.S.in ${out_dir}/${ARG_SYMBOL}.S @ONLY)
  configure_file(${RIR_EMBED_DIR}/embed.hpp.in ${out_dir}/${ARG_SYMBOL}.hpp @ONLY)
  set_source_files_properties(${out_dir}/${ARG_SYMBOL}.S PROPERTIES OBJECT_DEPENDS ${zip})
  target_sources(${target} PRIVATE ${out_dir}/${ARG_SYMBOL}.S)
  target_include_directories(${target} PUBLIC ${out_dir})
  add_dependencies(${target} ${ARG_SYMBOL}_zip)
endfunction()
