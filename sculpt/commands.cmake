# The command protocol of the sculpt engine (runner, tables, reference and
# the document and transform commands), part of vorlik_sculpt.
target_sources(vorlik_sculpt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_readers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_reference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/document_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transform_commands.cpp)
