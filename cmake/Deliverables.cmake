# The twelve shipped libraries, each declared here once it has real content.
# Their exported symbols are listed in cmake/exports/lib<name>.exports.
# libxqr: the XqrEditor natives over the still-image library. Not built by the fuzz
# preset, whose sanitizer runtime a shared library linked with -z defs cannot reach.
if(NOT PROJECT_FUZZ)
  add_deliverable(xqr MODULES stillfile SOURCES ${CMAKE_SOURCE_DIR}/stillfile/jni/xqr_editor_jni.cc LINKS platform_jni)
endif()
