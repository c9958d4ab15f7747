# libFuzzer targets of the camera-information reader, seeded from the unit
# tests' fixtures (written at build time by camerainfo-fuzz-seeds).
tavo_fuzz_seeds(camerainfo SOURCE ${CMAKE_CURRENT_LIST_DIR}/CameraInfoFuzzSeeds.cpp
  LIBS camerainfo_fixtures TOPIC "camera-information")
set(seeds ${CMAKE_CURRENT_BINARY_DIR}/camerainfo-seeds)

foreach(target exif_block:ExifBlockFuzzer:exif
               jpeg_sections:JpegSectionsFuzzer:sections
               image_resources:ImageResourcesFuzzer:resources)
  string(REPLACE ":" ";" parts ${target})
  list(GET parts 0 name)
  list(GET parts 1 source)
  list(GET parts 2 corpus)
  tavo_fuzzer(fuzz_camerainfo_${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${source}.cpp
    LIBS tavo_camerainfo
    SEEDS ${seeds}/${corpus})
  target_include_directories(fuzz_camerainfo_${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(fuzz_camerainfo_${name} camerainfo_fuzz_seeds)
endforeach()
