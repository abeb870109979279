/* The name registry's devctl command codes, result codes and record sizes,
 * as the client library speaks them. All fields are little-endian. */
#ifndef SBCLIENT_SBRECORDS_H
#define SBCLIENT_SBRECORDS_H

#define SB_DCMD_REGISTER_INTERFACE 0xC1180500u                /* 280 -> ServerId (8) */
#define SB_DCMD_UNREGISTER_INTERFACE 0xC0100501u              /* 16 */
#define SB_DCMD_ATTACH_INTERFACE 0xC1080502u                  /* 264 -> attach record (32) */
#define SB_DCMD_DETACH_INTERFACE 0xC0100503u                  /* 16 */
#define SB_DCMD_NOTIFY_SERVER_DISCONNECT 0xC0200504u          /* 32 -> id (4) */
#define SB_DCMD_NOTIFY_SERVER_AVAILABLE 0xC1180505u           /* 280 -> id (4) */
#define SB_DCMD_NOTIFY_CLIENT_DETACH 0xC0200506u              /* 32 -> id (4) */
#define SB_DCMD_CLEAR_NOTIFICATION 0xC0080507u                /* 8 */
#define SB_DCMD_MATCH_INTERFACELIST 0xC108050Au               /* 264 -> n interface records (260), result -n */
#define SB_DCMD_NOTIFY_INTERFACELIST_MATCH 0xC114050Bu        /* 276 -> id (4) */
#define SB_DCMD_REGISTER_INTERFACE_EX 0xC018050Cu             /* 24 + n x 260 -> n ServerIds */
#define SB_DCMD_REGISTER_INTERFACE_GROUPID 0xC120050Du        /* 288 -> ServerId (8) */
#define SB_DCMD_NOTIFY_EXTENDED_SERVER_DISCONNECT 0xC0300521u /* 48 -> two ids (8) */
#define SB_DCMD_NOTIFY_EXTENDED_CLIENT_DETACH 0xC0300522u     /* 48 -> two ids (8) */
#define SB_DCMD_GET_IPC_CHANNEL 0xC0040527u                   /* 4 -> u16 */

#define SB_PROTOCOL_MAJOR 4
#define SB_PROTOCOL_MINOR 0

#define SB_DESCRIPTOR_SIZE 260
#define SB_NAME_BYTES 256
/* Register and notify-available requests: the descriptor's name field runs
 * to the end of the request. */
#define SB_REGISTER_SIZE 280
#define SB_REGISTER_GROUP_SIZE 288
#define SB_ATTACH_SIZE 264
#define SB_ATTACH_ANSWER_SIZE 32
#define SB_ID_REQUEST_SIZE 16
#define SB_NOTIFY_ID_SIZE 32
#define SB_NOTIFY_AVAILABLE_SIZE 280
#define SB_NOTIFY_EXTENDED_SIZE 48
#define SB_MATCH_LIST_SIZE 264
#define SB_NOTIFY_MATCH_SIZE 276
/* Interface records of one MATCH_INTERFACELIST answer at most. */
#define SB_MATCH_LIST_MAX 4096
#define SB_REGISTER_EX_HEAD 24
/* Registrations in one REGISTER_INTERFACE_EX request at most. */
#define SB_REGISTER_EX_MAX 1024

/* Registry result codes. */
#define SB_FNDOK 0
#define SB_FNDUnknownInterface 2
#define SB_FNDInvalidClientID 5
#define SB_FNDInvalidNotificationID 6
#define SB_FNDBadArgument 7
#define SB_FNDBadFoundationVersion 8
#define SB_FNDAccessDenied 10
#define SB_FNDInternalError 12
#define SB_FNDNoIpcChannel 13

#endif
