// Coordinate and grid references. Their classes join this library as they are built.
