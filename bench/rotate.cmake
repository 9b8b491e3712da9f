# The whole-image rotation (CRotate) and mode conversion (CConvert) on one thread and
# on two: the same bytes either way, the figure is the speed-up. The thread counts
# are passed explicitly, so the machine's core count does not change the cases.
if(TARGET Transform AND TARGET IO)
  tessera_bench(rotate_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rotate_bench.cpp LINK Transform IO image)
endif()
