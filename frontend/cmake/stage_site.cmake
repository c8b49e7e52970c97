# cmake -DSOURCE_DIR=<frontend> -DSTAGE_DIR=<stage> -DENTRIES=<a;b> -DSTAMP=<file> -P stage_site.cmake
# Copies the shipped entries of the page into a fresh stage folder.
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${STAGE_DIR})
foreach(entry IN LISTS ENTRIES)
  if(EXISTS ${SOURCE_DIR}/${entry})
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${STAGE_DIR})
  endif()
endforeach()
file(TOUCH ${STAMP})
