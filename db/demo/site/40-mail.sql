-- Mail accounts of the demo site on the test mail servers' fixed demo ports (/usr/bin/python3 tools/mail-sandbox
-- --demo): POP3 on 10110 and IMAP on 10143 for the user "demo", sending through the plain SMTP sink on 10025.
INSERT INTO ACCOUNTS (ACCOUNTID, NAME, EMAIL, MAILTYPE, USERID, ACTIVE, POPSERVER, POPPORT, USERNAME, PASSWORD,
                      POPUSETLS, SECUREIN, SMTPSERVER, SMTPPORT, SMTPUSETLS, SECUREOUT, LEAVECOPY, GETMAIL)
VALUES ('900000000000000001', 'Demo POP3', 'demo@localhost', 'POP3', '{{OWNER}}', 1, '127.0.0.1', 10110, 'demo',
        'demo-pass', 0, 0, '127.0.0.1', 10025, 0, 0, 1, 1);
INSERT INTO ACCOUNTS (ACCOUNTID, NAME, EMAIL, MAILTYPE, USERID, ACTIVE, POPSERVER, POPPORT, USERNAME, PASSWORD,
                      POPUSETLS, SECUREIN, SMTPSERVER, SMTPPORT, SMTPUSETLS, SECUREOUT, LEAVECOPY, GETMAIL)
VALUES ('900000000000000002', 'Demo IMAP', 'demo@localhost', 'IMAP', '{{OWNER}}', 1, '127.0.0.1', 10143, 'demo',
        'demo-pass', 0, 0, '127.0.0.1', 10025, 0, 0, 1, 1);
