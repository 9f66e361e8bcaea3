-- English captions of the phone pages: the lists' delete link and their empty answers. UPDATE OR INSERT keeps a
-- caption another feature seeds as well.
UPDATE OR INSERT INTO LANGUAGE (ENGLISH) VALUES ('Delete record') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH) VALUES ('No data found') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH) VALUES ('No Contacts found') MATCHING (ENGLISH);
