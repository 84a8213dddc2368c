// Warping and resampling. Its classes join this library as they are built.
