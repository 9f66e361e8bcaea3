-- Captions of the check-box list of visible users.
INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Logged in user', 'Angemeldeter Benutzer', 'Utilisateur connecté', 'Usuario conectado', 'Aangemelde gebruiker');
INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Selected users', 'Ausgewählte Benutzer', 'Utilisateurs sélectionnés', 'Usuarios seleccionados', 'Geselecteerde gebruikers');
INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Check all', 'Alle auswählen', 'Tout cocher', 'Marcar todos', 'Alles aanvinken');
INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Uncheck all', 'Auswahl aufheben', 'Tout décocher', 'Desmarcar todos', 'Alles uitvinken');
