# The twelve shipped libraries, each declared here once it has real content.
# Their exported symbols are listed in cmake/exports/lib<name>.exports.

# Time-event clustering (framework, time-event engine, cluster utilities, ksm_Mutex).
add_deliverable(corla_tec MODULES corla2)

# Java binding of the time-event clustering; opens libcorla_tec at run time (found
# beside it, as an app's libraries are).
add_deliverable(jcorla_tec MODULES jcorla_tec_binding)
set_target_properties(jcorla_tec PROPERTIES BUILD_RPATH "$ORIGIN")
