/* Stand-in for the split-tunnel driver in the Wine runs of the real service; never shipped. A
   kernel driver that Wine's winedevice.exe loads (installed as a kernel service of the test run's
   prefix), serving \Device\VelmoranteSplit under the DOS name the service opens. It answers the
   three control codes as the driver's protocol has them (service/platform/split_device.h), checks
   each buffer's layout, and appends one line per call to the file named by the REG_SZ value
   RecordFile of its service key, the log the IP Helper and wireguard.dll stand-ins write, so that
   one file shows the order of every step.

   What it hands out: once it has been told a non-empty list of game processes, the route requests
   a game of that list would cause by talking to two servers, one public (203.0.113.10, to be
   routed through the tunnel) and one on a private network (192.168.1.20, to stay direct); each
   once, and no more until it is opened again. Asked for a request when none is pending it fails
   at once (as the driver does), and such empty asks are not recorded: the watch makes one every
   pass. */
#include <ntddk.h>

#define SPLIT_DEVICE_TYPE 0x8000
#define IOCTL_SPLIT_SET_PROCESSES \
  CTL_CODE(SPLIT_DEVICE_TYPE, 0x801, METHOD_BUFFERED, FILE_WRITE_ACCESS)
#define IOCTL_SPLIT_NEXT_ROUTE_REQUEST \
  CTL_CODE(SPLIT_DEVICE_TYPE, 0x802, METHOD_BUFFERED, FILE_READ_ACCESS)
#define IOCTL_SPLIT_ROUTE_VERDICT \
  CTL_CODE(SPLIT_DEVICE_TYPE, 0x803, METHOD_BUFFERED, FILE_WRITE_ACCESS)

#define SPLIT_BUFFER_VERSION 1
#define SPLIT_MAX_PROCESSES 128
#define SPLIT_PROCESS_LIST_BYTES (8 + 8 * SPLIT_MAX_PROCESSES)
#define SPLIT_ROUTE_REQUEST_BYTES 64
#define SPLIT_ROUTE_VERDICT_BYTES 16

/* The requests a listed game causes, in the order they are handed out. */
static const UCHAR kRequestedServers[][4] = {{203, 0, 113, 10}, {192, 168, 1, 20}};
#define REQUESTED_SERVERS (sizeof kRequestedServers / sizeof kRequestedServers[0])

static UNICODE_STRING device_name = RTL_CONSTANT_STRING(L"\\Device\\VelmoranteSplit");
static UNICODE_STRING dos_name = RTL_CONSTANT_STRING(L"\\DosDevices\\VelmoranteSplit");

/* Held across each call, so that the record and the state agree with the order of the calls. */
static KMUTEX state_mutex;
static WCHAR record_path[300];
static UNICODE_STRING record_file;
static ULONG requests_handed_out;     /* of kRequestedServers */
static ULONG64 verdicts_pending_mask; /* bit n: request n + 1 handed out, not answered yet */
static BOOLEAN game_listed;

/* --- one record line -------------------------------------------------------------------- */

typedef struct {
  char text[256];
  ULONG length;
} Line;

static void Append(Line* line, const char* text) {
  while (*text && line->length + 3 < sizeof line->text) line->text[line->length++] = *text++;
}

static void AppendDecimal(Line* line, ULONG64 value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  char text[24];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = 0;
  Append(line, text);
}

static void AppendHex(Line* line, ULONG value) {
  char text[11] = "0x";
  for (int i = 0; i < 8; ++i) text[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
  text[10] = 0;
  Append(line, text);
}

static void AppendAddress(Line* line, const UCHAR* address) {
  for (int i = 0; i < 4; ++i) {
    if (i) Append(line, ".");
    AppendDecimal(line, address[i]);
  }
}

/* Appends the line to the record file; a run without the value records nothing. */
static void Record(Line* line) {
  if (record_file.Length == 0) return;
  line->text[line->length++] = '\r';
  line->text[line->length++] = '\n';
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &record_file, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                             NULL, NULL);
  IO_STATUS_BLOCK status;
  HANDLE file;
  if (!NT_SUCCESS(ZwCreateFile(&file, FILE_APPEND_DATA | SYNCHRONIZE, &attributes, &status, NULL,
                               FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               FILE_OPEN_IF, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE,
                               NULL, 0))) {
    return;
  }
  LARGE_INTEGER end_of_file;
  end_of_file.HighPart = -1;
  end_of_file.LowPart = FILE_WRITE_TO_END_OF_FILE;
  ZwWriteFile(file, NULL, NULL, NULL, &status, line->text, line->length, &end_of_file, NULL);
  ZwClose(file);
}

/* --- the control codes ------------------------------------------------------------------ */

/* kIoctlSplitSetProcesses: a version, a count and as many ids; the watch sends 8 + 8 x count
   bytes, a stop the whole buffer. */
static NTSTATUS SetProcesses(const UCHAR* input, ULONG input_bytes, Line* line) {
  if (input_bytes < 8) return STATUS_INVALID_PARAMETER;
  const ULONG version = *(const ULONG*)input;
  const ULONG count = *(const ULONG*)(input + 4);
  Append(line, " version=");
  AppendDecimal(line, version);
  Append(line, " count=");
  AppendDecimal(line, count);
  if (version != SPLIT_BUFFER_VERSION || count > SPLIT_MAX_PROCESSES ||
      (input_bytes != 8 + 8 * count && input_bytes != SPLIT_PROCESS_LIST_BYTES)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (count) Append(line, " ids=");
  for (ULONG i = 0; i < count; ++i) {
    if (i) Append(line, ",");
    AppendDecimal(line, *(const ULONG64*)(input + 8 + 8 * i));
  }
  game_listed = count > 0;
  return STATUS_SUCCESS;
}

/* kIoctlSplitNextRouteRequest: the next pending request as the 64-byte record. */
static NTSTATUS NextRouteRequest(ULONG input_bytes, UCHAR* output, ULONG output_bytes,
                                 ULONG_PTR* returned, Line* line) {
  if (input_bytes != 0 || output_bytes < SPLIT_ROUTE_REQUEST_BYTES) return STATUS_INVALID_PARAMETER;
  if (!game_listed || requests_handed_out == REQUESTED_SERVERS) return STATUS_NO_MORE_ENTRIES;
  const ULONG64 id = ++requests_handed_out;
  RtlZeroMemory(output, SPLIT_ROUTE_REQUEST_BYTES);
  *(ULONG*)(output + 4) = 2; /* AF_INET */
  *(ULONG64*)(output + 8) = id;
  *(ULONG*)(output + 16) = 1; /* a route */
  RtlCopyMemory(output + 48, kRequestedServers[id - 1], 4);
  verdicts_pending_mask |= 1ull << (id - 1);
  *returned = SPLIT_ROUTE_REQUEST_BYTES;
  Append(line, " id=");
  AppendDecimal(line, id);
  Append(line, " dst=");
  AppendAddress(line, kRequestedServers[id - 1]);
  return STATUS_SUCCESS;
}

/* kIoctlSplitRouteVerdict: the answer to a request handed out and not answered yet. */
static NTSTATUS RouteVerdict(const UCHAR* input, ULONG input_bytes, Line* line) {
  if (input_bytes != SPLIT_ROUTE_VERDICT_BYTES) return STATUS_INVALID_PARAMETER;
  const ULONG version = *(const ULONG*)input;
  const ULONG routed = *(const ULONG*)(input + 4);
  const ULONG64 id = *(const ULONG64*)(input + 8);
  Append(line, " id=");
  AppendDecimal(line, id);
  Append(line, " routed=");
  AppendDecimal(line, routed);
  if (version != SPLIT_BUFFER_VERSION || id == 0 || id > REQUESTED_SERVERS ||
      !(verdicts_pending_mask & (1ull << (id - 1))) || routed > 1) {
    return STATUS_INVALID_PARAMETER;
  }
  verdicts_pending_mask &= ~(1ull << (id - 1));
  return STATUS_SUCCESS;
}

static const char* CallName(ULONG code) {
  switch (code) {
    case IOCTL_SPLIT_SET_PROCESSES:
      return "SetProcesses";
    case IOCTL_SPLIT_NEXT_ROUTE_REQUEST:
      return "NextRouteRequest";
    case IOCTL_SPLIT_ROUTE_VERDICT:
      return "RouteVerdict";
    default:
      return "unknown";
  }
}

static NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS DispatchControl(DEVICE_OBJECT* device, IRP* irp) {
  (void)device;
  const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG input_bytes = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG output_bytes = stack->Parameters.DeviceIoControl.OutputBufferLength;
  UCHAR* buffer = irp->AssociatedIrp.SystemBuffer; /* METHOD_BUFFERED: input, then output */
  Line line = {{0}, 0};
  Append(&line, "split ");
  Append(&line, CallName(code));
  Append(&line, " ");
  AppendHex(&line, code);
  Append(&line, " in=");
  AppendDecimal(&line, input_bytes);
  Append(&line, " out=");
  AppendDecimal(&line, output_bytes);

  KeWaitForSingleObject(&state_mutex, Executive, KernelMode, FALSE, NULL);
  ULONG_PTR returned = 0;
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  switch (code) {
    case IOCTL_SPLIT_SET_PROCESSES:
      status = output_bytes ? STATUS_INVALID_PARAMETER : SetProcesses(buffer, input_bytes, &line);
      break;
    case IOCTL_SPLIT_NEXT_ROUTE_REQUEST:
      status = NextRouteRequest(input_bytes, buffer, output_bytes, &returned, &line);
      break;
    case IOCTL_SPLIT_ROUTE_VERDICT:
      status = output_bytes ? STATUS_INVALID_PARAMETER : RouteVerdict(buffer, input_bytes, &line);
      break;
  }
  if (status != STATUS_SUCCESS) {
    Append(&line, " refused=");
    AppendHex(&line, (ULONG)status);
  }
  if (status != STATUS_NO_MORE_ENTRIES) Record(&line);
  KeReleaseMutex(&state_mutex, FALSE);
  return Complete(irp, status, returned);
}

/* Each open starts afresh: a new service run meets a game anew. */
static NTSTATUS DispatchCreate(DEVICE_OBJECT* device, IRP* irp) {
  (void)device;
  const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  Line line = {{0}, 0};
  /* Wine passes no security context, so the access asked for cannot be told; the sharing can. */
  Append(&line, "split open share=");
  AppendDecimal(&line, stack->Parameters.Create.ShareAccess);
  KeWaitForSingleObject(&state_mutex, Executive, KernelMode, FALSE, NULL);
  requests_handed_out = 0;
  verdicts_pending_mask = 0;
  game_listed = FALSE;
  Record(&line);
  KeReleaseMutex(&state_mutex, FALSE);
  return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS DispatchClose(DEVICE_OBJECT* device, IRP* irp) {
  (void)device;
  Line line = {{0}, 0};
  Append(&line, "split close");
  KeWaitForSingleObject(&state_mutex, Executive, KernelMode, FALSE, NULL);
  Record(&line);
  KeReleaseMutex(&state_mutex, FALSE);
  return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS DispatchNothing(DEVICE_OBJECT* device, IRP* irp) {
  (void)device;
  return Complete(irp, STATUS_SUCCESS, 0);
}

/* --- loading ---------------------------------------------------------------------------- */

/* The RecordFile value of the service key, as an NT path ("\??\" and the DOS path). */
static void ReadRecordFile(UNICODE_STRING* registry_path) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, registry_path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                             NULL, NULL);
  HANDLE key;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes))) return;
  UNICODE_STRING value_name = RTL_CONSTANT_STRING(L"RecordFile");
  static UCHAR value[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 560];
  ULONG size = 0;
  const NTSTATUS read =
      ZwQueryValueKey(key, &value_name, KeyValuePartialInformation, value, sizeof value, &size);
  ZwClose(key);
  const KEY_VALUE_PARTIAL_INFORMATION* info = (const KEY_VALUE_PARTIAL_INFORMATION*)value;
  if (!NT_SUCCESS(read) || info->Type != REG_SZ) return;
  const WCHAR prefix[] = L"\\??\\";
  ULONG length = 0;
  for (; prefix[length]; ++length) record_path[length] = prefix[length];
  const WCHAR* path = (const WCHAR*)info->Data;
  for (ULONG i = 0; i < info->DataLength / sizeof(WCHAR) && path[i]; ++i) {
    if (length + 1 >= sizeof record_path / sizeof record_path[0]) return;
    record_path[length++] = path[i];
  }
  record_file.Buffer = record_path;
  record_file.Length = (USHORT)(length * sizeof(WCHAR));
  record_file.MaximumLength = sizeof record_path;
}

static void DriverUnload(DRIVER_OBJECT* driver) {
  IoDeleteSymbolicLink(&dos_name);
  if (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registry_path) {
  KeInitializeMutex(&state_mutex, 0);
  ReadRecordFile(registry_path);
  DEVICE_OBJECT* device;
  NTSTATUS status = IoCreateDevice(driver, 0, &device_name, SPLIT_DEVICE_TYPE, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateSymbolicLink(&dos_name, &device_name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchNothing;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->DriverUnload = DriverUnload;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}
