// page-side bridge
