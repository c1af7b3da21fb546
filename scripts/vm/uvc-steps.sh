# The USB camera's steps in the VM, sourced by scripts/v4l2-vm-test's /init after the vivid ones
# (it uses its run, fail_step and counters). The software camera (tests/vm/uvc_camera) is a
# configfs gadget with the UVC function on USB/IP's virtual device controller (usbip-vudc),
# plugged into the virtual host controller (vhci-hcd) of the same kernel, where uvcvideo binds it
# as it binds a webcam. Then zulcam and the device tests (tests/vm/uvc_device_test.cpp) use it.
uvc_gadget=/sys/kernel/config/usb_gadget/zulcam
uvc_camera="Zul USB Camera: UVC Camera"
bulk_camera="Zul Bulk Camera"
export ZUL_UVC_CAMERA_LOG=/tmp/uvc-camera.log ZUL_BULK_CAMERA_LOG=/tmp/bulk-camera.log
# count NAME: the last run's exit status as one check
count() {
  if [ $status -eq 0 ]; then passed=$((passed + 1)); else fail_step "$1" "exit $status"; fi
}
# uvc_wait_node NAME SECONDS: until uvcvideo's capture node of the camera NAME exists
uvc_wait_node() {
  tries=$(($2 * 10))
  while [ $tries -gt 0 ]; do
    grep -qs "^$1\$" /sys/class/video4linux/video*/name && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

mount -t configfs configfs /sys/kernel/config
if run uvc-create 10 /zul/uvc_camera create; then count uvc-create; fi
# Serves the gadget whenever it is bound, plugging it into the host each time.
/zul/uvc_camera serve $ZUL_UVC_CAMERA_LOG &
uvc_server=$!
echo usbip-vudc.0 >$uvc_gadget/UDC
# The same camera as a USB device of its own, which streams over bulk transfers.
/zul/uvc_camera usbip $ZUL_BULK_CAMERA_LOG &
bulk_server=$!
export ZUL_BULK_CAMERA_PID=$bulk_server  # SIGUSR2 unplugs it, SIGUSR1 plugs it in again
for camera in "$uvc_camera" "$bulk_camera"; do
  if uvc_wait_node "$camera" 20; then
    passed=$((passed + 1))
  else
    fail_step uvc-plug "no capture node of '$camera' in 20 s"
  fi
done
for n in /sys/class/video4linux/video*; do
  grep -qs "Zul" $n/name && echo "zulvm: node /dev/$(basename $n): $(cat $n/name)"
done

# zulcam as a user runs it; the words of each command are split at '|'.
for command in list "info|$uvc_camera" "get|$uvc_camera" "set|$uvc_camera|brightness=10" \
  "info|$bulk_camera" "set|$bulk_camera|privacy=on|contrast=40"; do
  name=uvc-zulcam-${command%%|*}
  if run "$name" 60 sh -c 'IFS="|"; exec /zul/zulcam $1' sh "$command"; then count "$name"; fi
done
# Each write reached its camera.
for logged in "$ZUL_UVC_CAMERA_LOG:brightness 10" "$ZUL_BULK_CAMERA_LOG:privacy 1" \
  "$ZUL_BULK_CAMERA_LOG:contrast 40"; do
  grep -q "^uvc_camera: SET_CUR ${logged#*:}\$" "${logged%%:*}" ||
    fail_step uvc-zulcam-set "the camera logged no SET_CUR ${logged#*:}"
done

# Captures whose pixels are checked against the pattern the camera sent: YUY2 at its exact size,
# and RGB32 decoded from MJPEG at a size only MJPEG offers.
for capture in 160x120:yuy2 320x180:rgb32; do
  size=${capture%:*} layout=${capture#*:}
  if run uvc-capture-$layout 60 /zul/zulcam capture "$bulk_camera" --size $size --frames 3 \
    --format raw --output /tmp/bulk-$layout.raw; then count uvc-capture-$layout; fi
  if run uvc-check-$layout 10 /zul/uvc_camera check /tmp/bulk-$layout.raw $size $layout; then
    count uvc-check-$layout
  fi
done

# The device tests: each test is a check; a skip or a run in which none ran fails.
if run uvc_test 120 /zul/uvc_test; then
  ok=$(grep -c '^\[       OK \] .* ([0-9]* ms)$' /tmp/step.log)
  bad=$(grep -c '^\[  FAILED  \] .* ([0-9]* ms)$' /tmp/step.log)
  skipped=$(grep -c '^\[  SKIPPED \] .* ([0-9]* ms)$' /tmp/step.log)
  passed=$((passed + ok))
  [ "$bad" -gt 0 ] && fail_step uvc_test "$bad failed"
  [ "$skipped" -gt 0 ] && fail_step uvc_test "$skipped skipped"
  [ "$ok" -gt 0 ] || fail_step uvc_test "no device test passed (exit $status)"
fi
# What the kernel said of the camera, and the camera's own log, for a reader of the console.
dmesg | grep -E 'uvc|usb 1-1' | tail -n 20
echo "zulvm: ---- uvc_camera's logs"
cat $ZUL_UVC_CAMERA_LOG $ZUL_BULK_CAMERA_LOG
kill $uvc_server $bulk_server 2>/dev/null
