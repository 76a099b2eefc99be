# Three connected simulated cameras and a script that waits 20 s: scripts/bench measures
# the CPU the whole runner uses meanwhile.
Fennick DetectCameras
for {set i 0} {$i < [Fennick GetNumCameras]} {incr i} {
    Fennick SetActiveCamera $i
    Fennick Connect
}
puts READY
Fennick Wait 20 seconds
