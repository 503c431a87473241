# Run by cpack on the staged files before it packs them. Folders that the
# install creates get the builder's umask on top of their default mode; a
# package from a builder with umask 077 would then install folders nobody
# else can enter. Debian's own tools build under umask 022 for this reason.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_INSTALL_DIRECTORY}
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
