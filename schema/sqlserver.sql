-- Reference tables of the employee import for SQL Server. The service creates
-- no table; an administrator runs this (or keeps an existing schema with at
-- least these columns). Widths are those the import's statements are built
-- for; a longer value is refused on insert and cut to the width on update.
CREATE TABLE Dept (
    MyNo varchar(12) NOT NULL
);
CREATE INDEX IX_Dept_MyNo ON Dept (MyNo);

CREATE TABLE Emp (
    MyNo      varchar(12) NOT NULL,
    Badge     varchar(12) NULL,
    Dept      varchar(12) NULL,
    Pin       varchar(4)  NULL,
    FirstName varchar(20) NULL,
    LastName  varchar(20) NULL,
    CField1   varchar(50) NULL,
    CField2   varchar(50) NULL,
    Active    bit NOT NULL DEFAULT 1
);
-- Every line looks its employee up by MyNo: without this index each look-up
-- reads the whole table. Not unique: the import never relies on it.
CREATE INDEX IX_Emp_MyNo ON Emp (MyNo);
