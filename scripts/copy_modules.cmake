# Run by every build (cmake -DMODULES=<built modules> -DSDK=<extensions/sdk>
# -DSAMPLES=<extensions/samples> -DTREES=<tree;tree> -P ...): puts the built module libraries, the
# SDK headers and guide and the samples' sources into each installation tree of the build.
cmake_minimum_required(VERSION 3.25)

foreach(tree IN LISTS TREES)
  file(MAKE_DIRECTORY "${tree}/modules" "${tree}/sdk/samples")
  file(COPY "${MODULES}/" DESTINATION "${tree}/modules")
  file(COPY "${SDK}/" DESTINATION "${tree}/sdk")
  file(GLOB sources "${SAMPLES}/*.c" "${SAMPLES}/transmit.txt")
  file(COPY ${sources} DESTINATION "${tree}/sdk/samples")
endforeach()
