-- Captions of the language editor's buttons (the translation editor page of the language manager).
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Save', 'Speichern', 'Enregistrer', 'Guardar', 'Opslaan') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Cancel', 'Abbrechen', 'Annuler', 'Cancelar', 'Annuleren') MATCHING (ENGLISH);
-- Captions of the fixed selection lists (user kinds, mail types, custom-field kinds).
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('User', 'Benutzer', 'Utilisateur', 'Usuario', 'Gebruiker') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Administrator', 'Administrator', 'Administrateur', 'Administrador', 'Beheerder') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('POP3', 'POP3', 'POP3', 'POP3', 'POP3') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('SmallString', 'Kurzer Text', 'Texte court', 'Texto corto', 'Korte tekst') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('LargeString', 'Langer Text', 'Texte long', 'Texto largo', 'Lange tekst') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Memo', 'Notiz', 'Mémo', 'Nota', 'Memo') MATCHING (ENGLISH);
