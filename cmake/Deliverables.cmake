# The twelve shipped libraries, each declared here once it has real content.
# Their exported symbols are listed in cmake/exports/lib<name>.exports.
add_deliverable(castrill MODULES livevideo)
