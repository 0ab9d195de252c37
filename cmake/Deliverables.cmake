# The twelve shipped libraries, each declared here once it has real content.
# Their exported symbols are listed in cmake/exports/lib<name>.exports.

# Compact face detection on caller-supplied dictionaries (kFace* API).
# (Not in the fuzz build: its sanitizer runtimes are not linked into shared objects,
# which -z defs refuses; the fuzz targets link the module directly.)
if(TARGET compactface AND NOT PROJECT_FUZZ)
  add_deliverable(visagen MODULES compactface)
endif()

# Java binding of the face detector, with the trained dictionaries as exported data.
if(TARGET visagen AND DEFINED VISAGEN_JNI_SOURCES)
  add_deliverable(visagen_jni SOURCES ${VISAGEN_JNI_SOURCES} LINKS visagen)
  target_link_libraries(visagen_jni PRIVATE compactface_headers)
  target_use_jni(visagen_jni)
  add_dependencies(visagen_jni visagen_jni_dictionaries)
endif()
