# Times Fennick TakePhoto on one camera, from the script to the answer with the photo
# saved: median and 99th percentile of 30 shots. Run by scripts/bench through fennick-cli
# on one simulated EOS camera and on one simulated PTP camera.

proc measure {label count command} {
    set times {}
    for {set i 0} {$i < $count} {incr i} {
        set start [clock microseconds]
        uplevel #0 $command
        lappend times [expr {([clock microseconds] - $start) / 1000.0}]
        # The body is busy writing its file for a moment after each capture.
        after 400
    }
    set sorted [lsort -real $times]
    set median [lindex $sorted [expr {$count / 2}]]
    set p99 [lindex $sorted [expr {int(ceil($count * 0.99)) - 1}]]
    puts [format "FIGURE %-44s median %7.1f ms   99th percentile %7.1f ms" $label $median $p99]
}

Fennick DetectCameras
Fennick SetActiveCamera 0
Fennick Connect
Fennick Set Storage Disk
measure "Fennick TakePhoto, one camera" 30 {Fennick TakePhoto}
