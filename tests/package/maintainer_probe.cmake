# Prints the Maintainer field that the package's rule
# (data/package_maintainer.cmake, WATERFALL_MAINTAINER_RULE) gives for the
# source tree CPACK_WATERFALL_SOURCE_DIR in this environment, as cpack would
# find it.
include(${WATERFALL_MAINTAINER_RULE})
message(NOTICE "Maintainer: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
