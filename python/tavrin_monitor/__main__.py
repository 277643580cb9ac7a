from tavrin_monitor.cli import main

raise SystemExit(main())
