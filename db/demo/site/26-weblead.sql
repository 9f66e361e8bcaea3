-- The demo web form asks for a visitor's name, surname, company and mail address.
UPDATE WEBTOLEAD SET SHOWFIELDS = 'name,surname,company,email' WHERE WEBID = '900000000000000008';
