-- Reference tables of the employee import for PostgreSQL. The service creates
-- no table; an administrator runs this. Widths are those the import's
-- statements are built for; PostgreSQL refuses a longer value on insert, and
-- the service cuts it to the width on update.
--
-- Active is a smallint limited to 0 and 1, the flag as the service sends it
-- on every engine, so that "Update Emp Set Active = 0" runs as written. A
-- table of your own may hold it as a boolean instead: the service then marks
-- everyone inactive with the column's own false ("Update Emp Set Active =
-- '0'"), on both import paths.
CREATE TABLE Dept (
    MyNo varchar(12) NOT NULL
);
CREATE INDEX ix_dept_myno ON Dept (MyNo);

CREATE TABLE Emp (
    MyNo      varchar(12) NOT NULL,
    Badge     varchar(12),
    Dept      varchar(12),
    Pin       varchar(4),
    FirstName varchar(20),
    LastName  varchar(20),
    CField1   varchar(50),
    CField2   varchar(50),
    Active    smallint NOT NULL DEFAULT 1 CHECK (Active IN (0, 1))
);
-- Every line looks its employee up by MyNo: without this index each look-up
-- reads the whole table. Not unique: the import never relies on it.
CREATE INDEX ix_emp_myno ON Emp (MyNo);
