// The tactical map module. Its engine, views and scales join this library as
// they are built; the XML document below it is the library qov_xml.
