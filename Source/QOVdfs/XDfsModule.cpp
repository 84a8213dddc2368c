// The map data services. Readers and tile providers join this library as
// they are built; the map module above links it.
