// placeholder unit: the core library gains its units as they are written
