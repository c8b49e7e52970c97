# cmake -DINPUT_DIR=<folder> -DOUTPUT=<zip> -P rir_pack_zip.cmake
# Run with the folder as working directory so that entry names are relative.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${INPUT_DIR} ${INPUT_DIR}/*)
list(SORT files)
file(REMOVE ${OUTPUT})
# A fixed time keeps the archive byte-identical between builds.
file(ARCHIVE_CREATE OUTPUT ${OUTPUT} PATHS ${files} FORMAT zip MTIME 1)
