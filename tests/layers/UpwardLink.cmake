# Included after project() by the layers.UpwardLinkFailsConfiguration test: once every target exists, the
# heap (platform/heap) links the value types (type/), a higher layer, which the configuration must refuse.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries NoxHeap PRIVATE NoxTypes)
