// The host's table, field, term and security ids that Korvel uses. What they
// stand for beyond the names below belongs to the host; Korvel only passes
// the numbers. A field is addressed by (table id, field id), where the table
// may be a related table whose field was added to another table's view.
#ifndef KORVEL_HOSTDB_HOST_IDS_H_
#define KORVEL_HOSTDB_HOST_IDS_H_

#include <cstdint>

namespace korvel::hostdb {

// Tables.
inline constexpr uint16_t kTableUsers = 21;
inline constexpr uint16_t kTableClients = 22;
inline constexpr uint16_t kTableActivities = 24;
inline constexpr uint16_t kTableExpenses = 25;
inline constexpr uint16_t kTableClientAddress = 30;   // related to 22
inline constexpr uint16_t kTableSlipDefaults = 31;    // related to 24 and 25
inline constexpr uint16_t kTableClientRates = 35;     // related to 22
inline constexpr uint16_t kTableUserValues = 42;      // related to 21
inline constexpr uint16_t kTableClientValues = 43;    // related to 22
inline constexpr uint16_t kTableActivityRates = 44;   // related to 24
inline constexpr uint16_t kTableReferences = 45;
inline constexpr uint16_t kTableClientTemplate = 46;  // related to 22
inline constexpr uint16_t kTableSlips = 60;
inline constexpr uint16_t kTableAbbreviations = 80;
inline constexpr uint16_t kTableTimers = 172;

// The tables that OpenTable puts in name order (first to last, inclusive),
// and the arguments of DB_HostNameIndexAndRange that ask for it: the index
// by the first nickname (field 101), over the range of all records.
inline constexpr uint16_t kFirstNameIndexedTable = 21;
inline constexpr uint16_t kLastNameIndexedTable = 25;
inline constexpr int32_t kIndexByNickname = 4;
inline constexpr int32_t kRangeAllRecords = 1;

// From this API version on, table 80 is reached through
// DB_HostAccessAbbrevTable instead of DB_GetTable.
inline constexpr uint32_t kAbbrevTableAccessVersion = 110;

// Fields shared by the record tables 21, 22, 24 and 25 (45 has field 1).
inline constexpr uint16_t kFieldRecordId = 1;
inline constexpr uint16_t kFieldNickname1 = 101;
inline constexpr uint16_t kFieldNickname2 = 102;
inline constexpr uint16_t kFieldFullName = 103;   // user name, company name, activity name

// Clients (table 22).
inline constexpr uint16_t kFieldClientNoCharge = 108;  // yes/no: no charge by default

// Client address (table 30).
inline constexpr uint16_t kFieldAddress1 = 100;   // 100 to 103: address lines 1 to 4
inline constexpr uint16_t kFieldCity = 104;
inline constexpr uint16_t kFieldState = 105;
inline constexpr uint16_t kFieldZip = 106;
inline constexpr uint16_t kFieldPhone1 = 107;     // 107 to 110: phone slots 1 to 4
inline constexpr uint16_t kFieldEmail = 322;

// Custom values of users (42) and clients (43), and activity rates (44).
inline constexpr uint16_t kFieldFirstValue = 10001;  // 10001 to 10020
inline constexpr uint16_t kValueCount = 20;

// Client template (46) and client rates (35).
inline constexpr uint16_t kFieldTemplateId = 1001;
inline constexpr uint16_t kFieldReferenceDefault = 1003;
inline constexpr uint16_t kFieldReferenceRequired = 1004;
inline constexpr uint16_t kFieldFirstClientRate = 100;  // 100 to 103
inline constexpr uint16_t kFieldClientRateSource = 102;
inline constexpr uint16_t kFieldClientRateLevel = 103;

// Slip defaults (31) and activity rates (44).
inline constexpr uint16_t kFieldDefaultBillingStatus = 103;
inline constexpr uint16_t kFieldDefaultHold = 104;
inline constexpr uint16_t kFieldDefaultDescription = 105;
inline constexpr uint16_t kFieldDefaultTime = 107;
inline constexpr uint16_t kFieldDefaultQuantity = 109;
inline constexpr uint16_t kFieldDefaultPrice = 110;
inline constexpr uint16_t kFieldDefaultRichDescription = 114;
inline constexpr uint16_t kFieldRateType = 102;

// References (45).
inline constexpr uint16_t kFieldReferenceClient = 1001;
inline constexpr uint16_t kFieldReferenceName1 = 1002;
inline constexpr uint16_t kFieldReferenceName2 = 1003;
inline constexpr uint16_t kFieldReferenceFlag = 1004;

// Abbreviations (80).
inline constexpr uint16_t kFieldAbbrevToken = 10;
inline constexpr uint16_t kFieldAbbrevText = 11;
inline constexpr uint16_t kFieldAbbrevRichText = 12;

// Slips (60).
inline constexpr uint16_t kFieldSlipConstant = 1001;
inline constexpr uint16_t kFieldSlipStartDate = 1003;
inline constexpr uint16_t kFieldSlipClient = 1004;
inline constexpr uint16_t kFieldSlipKind = 1005;
inline constexpr uint16_t kFieldSlipDescription = 1014;
inline constexpr uint16_t kFieldSlipUser = 2001;
inline constexpr uint16_t kFieldSlipActivity = 2002;
inline constexpr uint16_t kFieldSlipReference = 2003;
inline constexpr uint16_t kFieldSlipEndDate = 2004;
inline constexpr uint16_t kFieldSlipTime = 2005;
inline constexpr uint16_t kFieldSlipUnbillableTime = 2007;
inline constexpr uint16_t kFieldSlipTimerDateTime = 2008;
inline constexpr uint16_t kFieldSlipQuantity = 2009;
inline constexpr uint16_t kFieldSlipPrice = 2010;
inline constexpr uint16_t kFieldSlipBillingStatus = 2011;
inline constexpr uint16_t kFieldSlipHold = 2012;
inline constexpr uint16_t kFieldSlipRecurring = 2013;
inline constexpr uint16_t kFieldSlipRateSource = 2014;
inline constexpr uint16_t kFieldSlipRateLevel = 2015;
inline constexpr uint16_t kFieldSlipRate = 2016;
inline constexpr uint16_t kFieldSlipRateType = 2017;
inline constexpr uint16_t kFieldSlipExtra = 2025;

// Timers (172).
inline constexpr uint16_t kFieldTimerName = 100;
inline constexpr uint16_t kFieldTimerTime = 104;
inline constexpr uint16_t kFieldTimerUser = 105;
inline constexpr uint16_t kFieldTimerClient = 106;
inline constexpr uint16_t kFieldTimerActivity = 107;
inline constexpr uint16_t kFieldTimerReference = 108;
inline constexpr uint16_t kFieldTimerDescription = 109;
inline constexpr uint16_t kFieldTimerStartDate = 110;

// Terms of GetTerminology.
inline constexpr uint16_t kTermUser = 0;
inline constexpr uint16_t kTermClient = 1;
inline constexpr uint16_t kTermTime = 2;
inline constexpr uint16_t kTermExpense = 3;
inline constexpr uint16_t kTermActivity = 4;
inline constexpr uint16_t kTermReference = 5;
inline constexpr uint16_t kTermSlipCustom = 7;
inline constexpr uint16_t kTermPhone1 = 8;        // 8 to 11: phone labels 1 to 4
inline constexpr uint16_t kTermAddress5 = 12;

// Security pairs of TestSecurity.
inline constexpr uint16_t kSecurityRateFirst = 1004;
inline constexpr uint16_t kSecurityRateSecond = 142;
inline constexpr uint16_t kSecurityRateSetFirst = 60;
inline constexpr uint16_t kSecurityRateSetSecond = 23;
inline constexpr uint16_t kSecurityAddSlipFirst = 60;
inline constexpr uint16_t kSecurityAddSlipSecond = 1;

}  // namespace korvel::hostdb

#endif  // KORVEL_HOSTDB_HOST_IDS_H_
