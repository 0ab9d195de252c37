# The twelve shipped libraries, each declared here once it has real content.
# Their exported symbols are listed in cmake/exports/lib<name>.exports.

# Compact face detection on caller-supplied dictionaries (kFace* API).
if(TARGET compactface)
  add_deliverable(visagen MODULES compactface)
endif()
