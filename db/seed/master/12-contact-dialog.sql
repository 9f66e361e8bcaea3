-- Captions of the demo contact dialog (PageAddressbook/EditContact.htm). UPDATE OR INSERT: another feature may
-- seed the same English text.
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Contact details', 'Kontaktdaten', 'Coordonnées', 'Datos de contacto', 'Contactgegevens') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('First name', 'Vorname', 'Prénom', 'Nombre', 'Voornaam') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Last name', 'Nachname', 'Nom', 'Apellido', 'Achternaam') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Company', 'Firma', 'Société', 'Empresa', 'Bedrijf') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('E-mail', 'E-Mail', 'E-mail', 'Correo electrónico', 'E-mail') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Phone', 'Telefon', 'Téléphone', 'Teléfono', 'Telefoon') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('City', 'Stadt', 'Ville', 'Ciudad', 'Plaats') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Country', 'Land', 'Pays', 'País', 'Land') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Contact status', 'Kontaktstatus', 'Statut du contact', 'Estado del contacto', 'Contactstatus') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Last changed', 'Zuletzt geändert', 'Dernière modification', 'Último cambio', 'Laatst gewijzigd') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN, FRENCH, SPANISH, DUTCH) VALUES ('Manage users', 'Benutzer verwalten', 'Gérer les utilisateurs', 'Gestionar usuarios', 'Gebruikers beheren') MATCHING (ENGLISH);
