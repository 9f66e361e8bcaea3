-- Captions of the web mail: the folder tree, the "Move to" and "More" forms and the message header table.
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('EMail Folders', 'E-Mail-Ordner', 'Dossiers de courrier', 'Carpetas de correo', 'E-mailmappen') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Inbox', 'Posteingang', 'Boîte de réception', 'Bandeja de entrada', 'Postvak IN') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Outbox', 'Postausgang', 'Boîte d''envoi', 'Bandeja de salida', 'Postvak UIT') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Sent Items', 'Gesendete Elemente', 'Éléments envoyés', 'Elementos enviados', 'Verzonden items') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Deleted Items', 'Gelöschte Elemente', 'Éléments supprimés', 'Elementos eliminados', 'Verwijderde items') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Drafts', 'Entwürfe', 'Brouillons', 'Borradores', 'Concepten') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Move to', 'Verschieben nach', 'Déplacer vers', 'Mover a', 'Verplaatsen naar') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('More', 'Mehr', 'Plus', 'Más', 'Meer') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Add star', 'Stern hinzufügen', 'Ajouter une étoile', 'Añadir estrella', 'Ster toevoegen') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Remove star', 'Stern entfernen', 'Retirer l''étoile', 'Quitar estrella', 'Ster verwijderen') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Answered', 'Beantwortet', 'Répondu', 'Respondido', 'Beantwoord') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Not answered', 'Nicht beantwortet', 'Non répondu', 'Sin responder', 'Niet beantwoord') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('To', 'An', 'À', 'Para', 'Aan') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('From', 'Von', 'De', 'De', 'Van') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Subject', 'Betreff', 'Objet', 'Asunto', 'Onderwerp') MATCHING (ENGLISH);
