# Empties DIR (cmake -DDIR=... -P empty_directory.cmake), so that what a test
# run leaves there is its own.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
