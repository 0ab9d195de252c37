# The twelve shipped libraries, each declared here once it has real content.
# Their exported symbols are listed in cmake/exports/lib<name>.exports.

# Live MP4 muxing and camera-frame conversion (Mp4Muxer and NativeUtils natives).
add_deliverable(castrill MODULES livevideo)

# Time-event clustering (framework, time-event engine, cluster utilities, ksm_Mutex).
# Its calls bind to its own functions, whatever library with the same names (the
# digest library) was loaded before it.
add_deliverable(corla_tec MODULES corla2)
if(TARGET corla_tec)
  target_link_options(corla_tec PRIVATE -Wl,-Bsymbolic)
endif()

# The digest library: the Java natives of DigestCreator and DigestPhotoPicker over the
# video digest creator (kdc*), the photo picker (kdp*) and the digest model, the kvmf
# reader (kvmfp*), the content clustering with both engines, the similarity distances
# and its own copy of the photo metas. corla2, kvmf and pmlib come in through digest and corla2_idc and are
# taken whole too. -Bsymbolic binds the library's calls to its own functions, so a
# libcorla_tec (or any library exporting the same names) loaded globally before it
# cannot take them over.
add_deliverable(reelsmith MODULES digest corla2_idc
  SOURCES ${REELSMITH_JNI_SOURCES})
if(TARGET reelsmith)
  target_use_jni(reelsmith)
  target_link_options(reelsmith PRIVATE -Wl,-Bsymbolic)
  set_target_properties(reelsmith PROPERTIES
    LINK_LIBRARY_OVERRIDE_corla2_idc WHOLE_ARCHIVE
    LINK_LIBRARY_OVERRIDE_corla2 WHOLE_ARCHIVE
    LINK_LIBRARY_OVERRIDE_kvmf WHOLE_ARCHIVE
    LINK_LIBRARY_OVERRIDE_pmlib WHOLE_ARCHIVE)
endif()

# Compact face detection on caller-supplied dictionaries (kFace* API).
add_deliverable(visagen MODULES compactface)

# The XqrEditor natives over the still-image library.
add_deliverable(xqr MODULES stillfile SOURCES ${CMAKE_SOURCE_DIR}/stillfile/jni/xqr_editor_jni.cc LINKS platform_jni)
# Java binding of the time-event clustering; opens libcorla_tec at run time (found
# beside it, as an app's libraries are).
add_deliverable(jcorla_tec MODULES jcorla_tec_binding)
if(TARGET jcorla_tec)
  set_target_properties(jcorla_tec PROPERTIES BUILD_RPATH "$ORIGIN")
endif()

# Java binding of the face detector, with the trained dictionaries as exported data.
if(TARGET visagen AND DEFINED VISAGEN_JNI_SOURCES)
  add_deliverable(visagen_jni SOURCES ${VISAGEN_JNI_SOURCES} LINKS visagen)
  target_link_libraries(visagen_jni PRIVATE compactface_headers)
  target_use_jni(visagen_jni)
  add_dependencies(visagen_jni visagen_jni_dictionaries)
endif()

# Java reader of protected streams over the DRM client: here our stand-in,
# lib/libdrmclient.so, found beside it as a device's client would be on its path.
if(TARGET veilflowjb_binding)
  add_deliverable(veilflowjb MODULES veilflowjb_binding LINKS drmclient)
  set_target_properties(veilflowjb PROPERTIES BUILD_RPATH "$ORIGIN")
endif()

# Motion activity recognition with the activity service and its Java natives.
if(DEFINED ACTIVITY_SERVICE_JNI_SOURCES)
  # activity_service brings aml along; aml is linked whole through the override below
  # (listing both modules would put aml's objects in twice).
  add_deliverable(stridelore MODULES activity_service SOURCES ${ACTIVITY_SERVICE_JNI_SOURCES}
                  LINKS platform_log)
  if(TARGET stridelore)
    target_use_jni(stridelore)
    set_property(TARGET stridelore PROPERTY LINK_LIBRARY_OVERRIDE_aml WHOLE_ARCHIVE)
  endif()
endif()

# The audio effect chain: the KovaSWEffect controller the audio host drives, with the six
# blocks and the tables the host's tools read.
add_deliverable(tonemesh MODULES audiofx)

# The photo analyser (Ybr* API) with the analysis stack below it: photometa brings
# face, calib, pmlib and foundation along, and each is taken whole through the
# overrides (listing them as modules too would put their objects in twice).
add_deliverable(glimmet MODULES photometa)
if(TARGET glimmet)
  foreach(m foundation face calib pmlib)
    set_property(TARGET glimmet PROPERTY LINK_LIBRARY_OVERRIDE_${m} WHOLE_ARCHIVE)
  endforeach()
endif()

# Java binding of the photo analyser; finds libglimmet beside it.
if(TARGET glimmet AND DEFINED GLIMMETJNI_SOURCES)
  add_deliverable(glimmetjni SOURCES ${GLIMMETJNI_SOURCES} LINKS glimmet platform_jni)
  target_include_directories(glimmetjni PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include)
  target_use_jni(glimmetjni)
  set_target_properties(glimmetjni PROPERTIES BUILD_RPATH "$ORIGIN")
  # The link surface is the same in every build; a sanitizer runtime interposes the
  # C library unversioned, so the check runs in plain builds.
  if(NOT PROJECT_SANITIZE AND NOT PROJECT_SANITIZE_UNDEFINED)
    add_test(NAME libglimmetjni.imports
      COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:glimmetjni> -DEXPORTS=${PROJECT_EXPORTS_DIR}/libglimmet.exports
              -P ${CMAKE_SOURCE_DIR}/cmake/CheckImports.cmake)
    set_tests_properties(libglimmetjni.imports PROPERTIES LABELS "unit;exports")
  endif()
endif()
