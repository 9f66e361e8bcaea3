-- English captions of the calendar screen's year, month, week and day pages (the heading of the navigation bar and
-- the template week page). UPDATE OR INSERT keeps a caption another feature seeds as well.
UPDATE OR INSERT INTO LANGUAGE (ENGLISH) VALUES ('Year') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH) VALUES ('Month') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH) VALUES ('Week') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH) VALUES ('Day') MATCHING (ENGLISH);
UPDATE OR INSERT INTO LANGUAGE (ENGLISH) VALUES ('Events') MATCHING (ENGLISH);
