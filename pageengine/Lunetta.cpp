// placeholder unit: the page engine gains its units as they are written
