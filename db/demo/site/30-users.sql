-- Two more users under the administrator, so that the user lists have a reporting chain and a team: Ann reports
-- to the administrator, Bob to Ann; the team "Sales" holds the administrator and Ann. Neither has a password or a
-- security question: they cannot log in until an administrator gives them one.
INSERT INTO USERS (USERID, USERNAME, USERTYPE, ACTIVE, FNAME, LNAME, REPORTSTO,
                   RADDRBOOK, IADDRBOOK, MADDRBOOK, DADDRBOOK, REMAIL, IEMAIL, MEMAIL, DEMAIL,
                   RCALENDAR, ICALENDAR, MCALENDAR, DCALENDAR, RTASKS, ITASKS, MTASKS, DTASKS,
                   CALMINHRS, CALMINMIN, CALMAXHRS, CALMAXMIN, CALSLOTMIN)
  VALUES ('DEMOANN', 'ann', 'User', 1, 'Ann', 'Lee', '{{OWNER}}',
          1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, '08', '00', '17', '00', '30');
INSERT INTO USERS (USERID, USERNAME, USERTYPE, ACTIVE, FNAME, LNAME, REPORTSTO,
                   RADDRBOOK, IADDRBOOK, MADDRBOOK, DADDRBOOK, REMAIL, IEMAIL, MEMAIL, DEMAIL,
                   RCALENDAR, ICALENDAR, MCALENDAR, DCALENDAR, RTASKS, ITASKS, MTASKS, DTASKS,
                   CALMINHRS, CALMINMIN, CALMAXHRS, CALMAXMIN, CALSLOTMIN)
  VALUES ('DEMOBOB', 'bob', 'User', 1, 'Bob', 'Stone', 'DEMOANN',
          1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, '08', '00', '17', '00', '30');
INSERT INTO TEAMS (TEAMID, TEAM, USERS, DESCRIPT, PRIVATE)
  VALUES ('DEMOTEAMSALES', 'Sales', '{{OWNER}}' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'DEMOANN', 'The sales team', 0);
