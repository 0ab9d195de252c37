# The twelve shipped libraries, each declared here once it has real content.
# Their exported symbols are listed in cmake/exports/lib<name>.exports.
add_deliverable(castrill MODULES livevideo)

# Time-event clustering (framework, time-event engine, cluster utilities, ksm_Mutex).
add_deliverable(corla_tec MODULES corla2)

# Compact face detection on caller-supplied dictionaries (kFace* API).
if(TARGET compactface)
  add_deliverable(visagen MODULES compactface)
endif()
add_deliverable(xqr MODULES stillfile SOURCES ${CMAKE_SOURCE_DIR}/stillfile/jni/xqr_editor_jni.cc LINKS platform_jni)
# libxqr: the XqrEditor natives over the still-image library. Not built by the fuzz
# preset, whose sanitizer runtime a shared library linked with -z defs cannot reach.
if(NOT PROJECT_FUZZ)
  add_deliverable(xqr MODULES stillfile SOURCES ${CMAKE_SOURCE_DIR}/stillfile/jni/xqr_editor_jni.cc LINKS platform_jni)
endif()
