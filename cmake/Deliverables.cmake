# The twelve shipped libraries, each declared here once it has real content.
# Their exported symbols are listed in cmake/exports/lib<name>.exports.
add_deliverable(xqr MODULES stillfile SOURCES ${CMAKE_SOURCE_DIR}/stillfile/jni/xqr_editor_jni.cc LINKS platform_jni)
