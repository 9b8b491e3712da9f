# Lossless turns against memcpy of the same bytes. Linked to the image library's
# objects for the kernels alone (no allocation in the timed loop) and the plain one.
tessera_bench(orient_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/orient_bench.cpp LINK image_objects)
